# The browser preview's sound in Node: the worklet frame, the compressor's script copy and the built-in sounds, and
# the script copy against the C++ engine (through qbcomp, when it is built).
add_test(NAME web_preview COMMAND node --test ${CMAKE_SOURCE_DIR}/Tests/WebPreview/)
set_tests_properties(web_preview PROPERTIES TIMEOUT 300)
