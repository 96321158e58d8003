# The app's settings file check (its reading; the app itself is driven in Tests/Hosts/standalone.test.mjs).
target_sources(qb_tests PRIVATE ${QB_SETTINGS_CHECK_SOURCES})
target_link_libraries(qb_tests PRIVATE ZLIB::ZLIB)
