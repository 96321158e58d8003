# qbcomp's tests live in the unit-test binary: they call its library and run the built program.
target_link_libraries(qb_tests PRIVATE qbcomp_core)
target_compile_definitions(qb_tests PRIVATE QBCOMP_EXE="$<TARGET_FILE:qbcomp>")
add_dependencies(qb_tests qbcomp)
# The drum loop test compares with the page's own script.
target_compile_definitions(qb_tests PRIVATE QB_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
# Its manual page, made from its --help at build time, renders and names every option.
add_test(NAME qbcomp.manpage COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/manpage.sh $<TARGET_FILE:qbcomp>
    ${CMAKE_BINARY_DIR}/Tools/qbcomp/qbcomp.1)
