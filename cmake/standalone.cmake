# Before JUCE's standalone wrapper starts, the app checks its settings file and makes the window manager's atoms
# (Shared/vst3/QbShell/Standalone/). The check is part of the app only: a plugin in a host has no settings file. It
# inflates JUCE's compressed form itself, with a bound, through the system's zlib.
find_package(ZLIB REQUIRED)
set(QB_SETTINGS_CHECK_SOURCES ${CMAKE_SOURCE_DIR}/Shared/vst3/QbShell/Standalone/SettingsFile.cpp)
if(TARGET QuillbraeCompLite_Standalone)
    target_sources(QuillbraeCompLite_Standalone PRIVATE ${QB_SETTINGS_CHECK_SOURCES}
        ${CMAKE_SOURCE_DIR}/Shared/vst3/QbShell/Standalone/SettingsFileCheck.cpp
        ${CMAKE_SOURCE_DIR}/Shared/vst3/QbShell/Standalone/AtomsBeforeMain.cpp)
    target_link_libraries(QuillbraeCompLite_Standalone PRIVATE ZLIB::ZLIB)
endif()

# Its command line: --help and --version are answered before the app starts (CommandLine.cpp).
if(TARGET QuillbraeCompLite_Standalone)
    target_sources(QuillbraeCompLite_Standalone PRIVATE
        ${CMAKE_SOURCE_DIR}/Shared/vst3/QbShell/Standalone/CommandLine.cpp)

    # Its manual page, generated from its --help by Debian's help2man after each link, so the page never drifts from
    # the program. The version is given from here: --version also says how this machine's display draws the page,
    # which does not belong in an installed manual.
    include(GNUInstallDirs)
    find_program(QB_HELP2MAN help2man)
    if(QB_HELP2MAN)
        set(QB_APP_MAN ${CMAKE_BINARY_DIR}/man/quillbrae-comp-lite.1)
        add_custom_command(OUTPUT ${QB_APP_MAN}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
            # help2man runs the program through the shell unquoted: it is given the installed name, without spaces.
            COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:QuillbraeCompLite_Standalone>
                    ${CMAKE_BINARY_DIR}/man/quillbrae-comp-lite
            COMMAND ${QB_HELP2MAN} --no-info --section=1 --version-string=${PROJECT_VERSION}
                    "--name=stereo compressor for music production (desktop app)"
                    --output=${QB_APP_MAN} ${CMAKE_BINARY_DIR}/man/quillbrae-comp-lite
            DEPENDS QuillbraeCompLite_Standalone ${CMAKE_SOURCE_DIR}/Shared/vst3/QbShell/Standalone/CommandLine.cpp
            VERBATIM)
        add_custom_target(qb_app_man ALL DEPENDS ${QB_APP_MAN})
        install(FILES ${QB_APP_MAN} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    else()
        message(WARNING "help2man was not found: the app's manual page is not built (Tools/setup.sh installs it)")
    endif()
endif()
