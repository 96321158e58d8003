# Page kit: the bridge, window sizing, Lite kit and shared controls, in Node and in Debian's Chromium.
add_test(NAME web_kit COMMAND node --test ${CMAKE_SOURCE_DIR}/Tests/WebKit/)
set_tests_properties(web_kit PROPERTIES TIMEOUT 240 WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
