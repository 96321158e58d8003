# The glacier face: its pure parts in Node, and the page itself in Chromium (preview mode, screenshots, the scene).
add_test(NAME web_face COMMAND node --test ${CMAKE_SOURCE_DIR}/Tests/WebFace/comp-lite.test.js)
set_tests_properties(web_face PROPERTIES TIMEOUT 60)
