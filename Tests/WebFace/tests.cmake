# The glacier face: its pure parts in Node; the page itself in Debian's Chromium as a browser preview with its own sound,
# and the scene as drawn in both settings (screenshots go to Tests/artifacts/).
add_test(NAME web_face COMMAND node --test ${CMAKE_SOURCE_DIR}/Tests/WebFace/comp-lite.test.js)
set_tests_properties(web_face PROPERTIES TIMEOUT 300)
add_test(NAME web_face_preview COMMAND node --test ${CMAKE_SOURCE_DIR}/Tests/WebFace/page-preview.js)
set_tests_properties(web_face_preview PROPERTIES TIMEOUT 900)
add_test(NAME web_face_scene COMMAND node --test ${CMAKE_SOURCE_DIR}/Tests/WebFace/page-scene.js)
set_tests_properties(web_face_scene PROPERTIES TIMEOUT 900)
