# The browser preview's sound in Node: the worklet frame, the compressor's script copy and the built-in sounds.
add_test(NAME web_preview COMMAND node --test ${CMAKE_SOURCE_DIR}/Tests/WebPreview/)
set_tests_properties(web_preview PROPERTIES TIMEOUT 900)

# The same in Debian's Chromium: the module loads into a real audio worklet and processes; the browser renders the
# same samples as Node.
add_test(NAME web_preview_browser COMMAND node --test ${CMAKE_SOURCE_DIR}/Tests/WebPreview/chromium.browser.js)
set_tests_properties(web_preview_browser PROPERTIES TIMEOUT 600)

# The script copy against the C++ engine, sample by sample, through qbcomp (the parity file skips itself in the
# plain run above, where QBCOMP is not set).
if(EXISTS ${CMAKE_SOURCE_DIR}/Tools/qbcomp/CMakeLists.txt)
    add_test(NAME web_preview_parity COMMAND node --test ${CMAKE_SOURCE_DIR}/Tests/WebPreview/parity.test.js)
    set_tests_properties(web_preview_parity PROPERTIES TIMEOUT 600 ENVIRONMENT "QBCOMP=$<TARGET_FILE:qbcomp>")
endif()
