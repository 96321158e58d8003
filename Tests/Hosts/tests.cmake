# The plugin in real hosts: the standalone app on a JACK server, the LV2 bundle in a lilv host, the VST3 bundle in a
# host built on JUCE's own VST3 hosting, and the installed files. The scripts compare with qbcomp, which renders through
# the same engine offline.

# A lilv block host (C): parameters from the plugin's data, files in blocks, patch:Set, lilv's state API, bad blocks.
pkg_check_modules(QB_LILV REQUIRED IMPORTED_TARGET lilv-0 sndfile)
add_executable(qb_lv2host ${CMAKE_CURRENT_LIST_DIR}/lv2host.c)
target_link_libraries(qb_lv2host PRIVATE PkgConfig::QB_LILV m ${CMAKE_DL_LIBS})
target_compile_options(qb_lv2host PRIVATE -Wall -Wextra)
set_target_properties(qb_lv2host PROPERTIES C_STANDARD 11)

# Closes a window as a window manager's close button does (WM_DELETE_WINDOW), on a display without one.
add_executable(qb_xclose ${CMAKE_CURRENT_LIST_DIR}/xclose.c)
target_link_libraries(qb_xclose PRIVATE X11)
target_compile_options(qb_xclose PRIVATE -Wall -Wextra)

# A plain Xlib LV2 host that opens the plugin's UI again and again, with Xlib's default error handler (an X error ends it).
add_executable(qb_xlibui ${CMAKE_CURRENT_LIST_DIR}/xlibui.c)
target_link_libraries(qb_xlibui PRIVATE PkgConfig::QB_LILV X11 ${CMAKE_DL_LIBS})
target_compile_options(qb_xlibui PRIVATE -Wall -Wextra)
set_target_properties(qb_xlibui PROPERTIES C_STANDARD 11)

# Preloaded into a suil host, prints the control values a plugin UI writes to the host.
add_library(qb_hostwrite MODULE ${CMAKE_CURRENT_LIST_DIR}/hostwrite.c)
target_link_libraries(qb_hostwrite PRIVATE ${CMAKE_DL_LIBS})
target_compile_options(qb_hostwrite PRIVATE -Wall -Wextra)
set_target_properties(qb_hostwrite PROPERTIES PREFIX "")

# A VST3 host on juce::VST3PluginFormat (see qb_add_vst3_host).
qb_add_vst3_host(qb_vst3host ${CMAKE_CURRENT_LIST_DIR}/Vst3Host.cpp)
# Its editor window keeps X errors to itself (an error handler of its own).
target_link_libraries(qb_vst3host PRIVATE X11)

set(QB_HOSTS_ENV
    "QB_BUILD_DIR=${CMAKE_BINARY_DIR}"
    "QB_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    "QB_QBCOMP=$<TARGET_FILE:qbcomp>"
    "QB_LV2HOST=$<TARGET_FILE:qb_lv2host>"
    "QB_VST3HOST=$<TARGET_FILE:qb_vst3host>"
    "QB_XCLOSE=$<TARGET_FILE:qb_xclose>"
    "QB_XLIBUI=$<TARGET_FILE:qb_xlibui>"
    "QB_HOSTWRITE=$<TARGET_FILE:qb_hostwrite>"
    "QB_STANDALONE=$<TARGET_FILE:QuillbraeCompLite_Standalone>"
    "QB_LV2_BUNDLE=$<TARGET_FILE_DIR:qb_lv2>"
    "QB_VST3_BUNDLE=$<GENEX_EVAL:$<TARGET_PROPERTY:QuillbraeCompLite_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>")

# Each script cleans up after itself (servers, apps, temporary folders) and bounds every wait.
foreach(kind lv2 jalv ardour lv2ui vst3 standalone install installed nodisplay)
    add_test(NAME hosts.${kind} COMMAND node --test ${CMAKE_CURRENT_LIST_DIR}/${kind}.test.mjs)
    set_tests_properties(hosts.${kind} PROPERTIES TIMEOUT 900 ENVIRONMENT "${QB_HOSTS_ENV}")
endforeach()
# The standalone app opens windows on the shared display.
set_tests_properties(hosts.standalone hosts.lv2ui PROPERTIES RESOURCE_LOCK display)
# The installed app and LV2 bundle started the ways users start them, each showing its page (five page starts, one of
# them in jalv on a JACK server); the plugins traced for display connections in every headless step.
set_tests_properties(hosts.installed PROPERTIES TIMEOUT 900 RESOURCE_LOCK display RUN_SERIAL TRUE)
set_tests_properties(hosts.nodisplay PROPERTIES TIMEOUT 900)
# Ardour records, reloads and exports its session several times over (about two minutes on a quiet machine; an
# export took over three minutes at a load average of 95). An export that Ardour aborts or that hangs (up to four
# minutes) is run again.
set_tests_properties(hosts.ardour PROPERTIES TIMEOUT 2400)
# The hosts that run in real time (a JACK server, Ardour's dummy backend) record what they hear as it happens: beside
# the fuzzers and the other tests at full load they fell behind (a late answer, a session saved before its values
# arrived). Each runs alone.
set_tests_properties(hosts.ardour hosts.jalv hosts.standalone PROPERTIES RUN_SERIAL TRUE)

# The LV2 UI's link between parameters and control ports, tested in qb_tests with a fake host (Lv2ControlLinkTest).
target_sources(qb_tests PRIVATE ${CMAKE_SOURCE_DIR}/Shared/vst3/QbLv2/Module/ControlLink.cpp)
