# The page's copies of the settings (comp-lite.js, comp-dsp.js) against the settings table, read through
# qb_param_table_dump.
add_test(NAME param_table_page COMMAND node --test ${CMAKE_SOURCE_DIR}/Tests/Records/page-copies.test.js)
set_tests_properties(param_table_page PROPERTIES TIMEOUT 300
    ENVIRONMENT "QB_PARAM_TABLE=$<TARGET_FILE:qb_param_table_dump>")

# The settings table as the page's scripts carry it is the table as it is now.
add_test(NAME page_params_current COMMAND qb_page_params --check ${QB_PAGE_PARAM_SCRIPTS})
# ... and that check fails for a copy with one fact changed (the release's maximum).
add_test(NAME page_params_stale_is_caught COMMAND sh -c "sed 's/max: 2500,/max: 3000,/' \"$1\" > \"$2\" && ! \"$0\" --check \"$2\""
    $<TARGET_FILE:qb_page_params> ${CMAKE_SOURCE_DIR}/Source/comp-lite.js ${CMAKE_BINARY_DIR}/Tests/stale-comp-lite.js)
