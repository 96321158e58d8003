# The measuring tools (Tools/webbench, Tools/webperf, Tools/editor-perf, Tools/stress), each run once in a tiny mode:
# not to measure (their figures mean nothing at this size, on a shared machine) but so that the test command proves
# every one still starts, finds what it drives and prints its table. Under a minute each (the stress round about one).
add_test(NAME tools.webbench COMMAND node ${CMAKE_SOURCE_DIR}/Tools/webbench/comp-dsp.js 0.01)
add_test(NAME tools.webbench.chromium COMMAND node ${CMAKE_SOURCE_DIR}/Tools/webbench/comp-dsp-chromium.js 0.01)
add_test(NAME tools.webperf.glacier-frame COMMAND node ${CMAKE_SOURCE_DIR}/Tools/webperf/glacier-frame.js 5 1)
add_test(NAME tools.webperf.glacier-ab COMMAND node ${CMAKE_SOURCE_DIR}/Tools/webperf/glacier-ab.js HEAD --frames 50)
add_test(NAME tools.webperf.webkit-cpu COMMAND node ${CMAKE_SOURCE_DIR}/Tools/webperf/webkit-cpu.js
    --rounds 1 --seconds 1 --cases rest --sizes 100)
add_test(NAME tools.webperf.repaints COMMAND node ${CMAKE_SOURCE_DIR}/Tools/webperf/repaints.js
    --program $<TARGET_FILE:QuillbraeCompLite_Standalone> --rounds 1 --seconds 1 --settle 1)
add_test(NAME tools.editor-perf COMMAND node ${CMAKE_SOURCE_DIR}/Tools/editor-perf/run.js
    --rounds 1 --seconds 1 --only app --build ${CMAKE_BINARY_DIR})
# One round of the editor's tests beside one busy process (the test command runs those tests on their own as well).
add_test(NAME tools.stress COMMAND ${CMAKE_SOURCE_DIR}/Tools/stress/editor-stress.sh -n 1 -k 1 -b ${CMAKE_BINARY_DIR})
set_tests_properties(tools.webbench tools.webbench.chromium tools.webperf.glacier-frame tools.webperf.glacier-ab
    PROPERTIES TIMEOUT 300 WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
# The tools that open windows share the display with the other tests that do.
set_tests_properties(tools.webperf.webkit-cpu tools.webperf.repaints tools.editor-perf
    PROPERTIES TIMEOUT 300 WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} RESOURCE_LOCK display)
set_tests_properties(tools.stress PROPERTIES TIMEOUT 900 WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} RESOURCE_LOCK display)
