# The page's copies of the settings (comp-lite.js, comp-dsp.js) against the settings table, read through
# qb_param_table_dump.
add_test(NAME param_table_page COMMAND node --test ${CMAKE_SOURCE_DIR}/Tests/Records/page-copies.test.js)
set_tests_properties(param_table_page PROPERTIES TIMEOUT 300
    ENVIRONMENT "QB_PARAM_TABLE=$<TARGET_FILE:qb_param_table_dump>")
