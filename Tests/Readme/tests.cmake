# The README's commands, run as a new user types them (after a build: some install into a private home).
add_test(NAME readme.commands COMMAND node --test ${CMAKE_CURRENT_LIST_DIR}/readme.test.mjs)
set_tests_properties(readme.commands PROPERTIES TIMEOUT 900
    ENVIRONMENT "QB_SOURCE_DIR=${CMAKE_SOURCE_DIR};QB_BUILD_DIR=${CMAKE_BINARY_DIR}")
