# qbcomp's tests live in the unit-test binary: they call its library and run the built program.
target_link_libraries(qb_tests PRIVATE qbcomp_core)
target_compile_definitions(qb_tests PRIVATE QBCOMP_EXE="$<TARGET_FILE:qbcomp>")
add_dependencies(qb_tests qbcomp)
# The drum loop test compares with the page's own script.
target_compile_definitions(qb_tests PRIVATE QB_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
