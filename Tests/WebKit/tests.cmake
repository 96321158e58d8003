# Page kit: the bridge, window sizing, Lite kit and shared controls, in Node and in Debian's Chromium.
add_test(NAME web_kit COMMAND node --test ${CMAKE_SOURCE_DIR}/Tests/WebKit/)
set_tests_properties(web_kit PROPERTIES TIMEOUT 900 WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})

# The same page in WebKitGTK, the plugin's web view engine, through a small probe program (needs a display).
add_executable(webkit_probe ${CMAKE_CURRENT_LIST_DIR}/webkit/webkit_probe.cpp)
target_link_libraries(webkit_probe PRIVATE PkgConfig::QB_WEBKIT)
set_target_properties(webkit_probe PROPERTIES CXX_STANDARD 17)
add_test(NAME web_kit_webkit COMMAND node --test ${CMAKE_CURRENT_LIST_DIR}/webkit/)
set_tests_properties(web_kit_webkit PROPERTIES TIMEOUT 600 WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} RESOURCE_LOCK display
                     ENVIRONMENT "QB_WEBKIT_PROBE=$<TARGET_FILE:webkit_probe>")
