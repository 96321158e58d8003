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
