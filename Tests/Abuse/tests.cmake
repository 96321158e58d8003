# The host-abuse suite: qb_abuse drives the processor as a hostile host would (Tests/Abuse/ProcessorAbuse.cpp), with
# every allocation and lock on its audio thread counted by Tests/Support/CallCounter. ctest runs the short setting;
# the long one by hand: build/Tests/qb_abuse --long (or QB_ABUSE_LONG=1 bash Tools/test.sh -R abuse).
find_package(Threads REQUIRED)
if(NOT QB_CHECKS)
    add_executable(qb_abuse ${CMAKE_CURRENT_LIST_DIR}/ProcessorAbuse.cpp ${CMAKE_CURRENT_SOURCE_DIR}/Support/CallCounter.cpp)
    target_link_libraries(qb_abuse PRIVATE qb_shared ${CMAKE_DL_LIBS} Threads::Threads)
    target_include_directories(qb_abuse PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    add_test(NAME abuse.processor COMMAND qb_abuse)
    set_tests_properties(abuse.processor PROPERTIES TIMEOUT 600)
endif()

# The processor's threads together under ThreadSanitizer (build-tsan/, see cmake/checks.cmake), ten seconds in ctest.
if(QB_CHECKS STREQUAL "tsan")
    add_executable(qb_threads ${CMAKE_CURRENT_LIST_DIR}/ThreadsCheck.cpp)
    target_link_libraries(qb_threads PRIVATE qb_shared Threads::Threads)
elseif(NOT QB_CHECKS)
    qb_add_check_test(sanitize.tsan ${QB_TSAN_DIR}/Tests/qb_threads 10)
    set_tests_properties(sanitize.tsan PROPERTIES TIMEOUT 300)
endif()
