# The page's copies of the settings (comp-lite.js, comp-dsp.js) against the settings table, read through
# qb_param_table_dump.
add_test(NAME param_table_page COMMAND node --test ${CMAKE_SOURCE_DIR}/Tests/Records/page-copies.test.js)
set_tests_properties(param_table_page PROPERTIES TIMEOUT 60
    ENVIRONMENT "QB_PARAM_TABLE=$<TARGET_FILE:qb_param_table_dump>")

# The settings table as the page's scripts carry it is the table as it is now.
add_test(NAME page_params_current COMMAND qb_page_params --check ${QB_PAGE_PARAM_SCRIPTS})
