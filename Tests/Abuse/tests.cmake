# The host-abuse suite: qb_abuse drives the processor as a hostile host would (Tests/Abuse/ProcessorAbuse.cpp),
# qb_lv2abuse and qb_vst3abuse the built plugins through lilv and through JUCE's VST3 hosting, all with the same wild
# input and output checks (Abuse/AbuseSignals.h) and every allocation and lock on the audio thread counted by
# Tests/Support/CallCounter. ctest runs the short setting; the long one by hand: each program with --long (or
# QB_ABUSE_LONG=1 bash Tools/test.sh -R abuse).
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
    set_tests_properties(sanitize.tsan PROPERTIES TIMEOUT 900)
endif()

# The same abuse through an LV2 host on lilv, for any LV2 bundle given by folder and URI (here the built one).
if(NOT QB_CHECKS)
    pkg_check_modules(QB_LV2ABUSE REQUIRED IMPORTED_TARGET lilv-0)
    add_executable(qb_lv2abuse ${CMAKE_CURRENT_LIST_DIR}/Lv2Abuse.cpp ${CMAKE_CURRENT_SOURCE_DIR}/Support/CallCounter.cpp)
    target_link_libraries(qb_lv2abuse PRIVATE PkgConfig::QB_LV2ABUSE ${CMAKE_DL_LIBS})
    target_include_directories(qb_lv2abuse PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    target_compile_options(qb_lv2abuse PRIVATE -Wall -Wextra)
    add_dependencies(qb_lv2abuse qb_lv2)
    add_test(NAME abuse.lv2 COMMAND qb_lv2abuse --locks-per-run 0 "${QB_LV2_BUNDLE}" "urn:quillbrae:comp-lite")
    set_tests_properties(abuse.lv2 PROPERTIES TIMEOUT 600)
endif()

# The same abuse through JUCE's VST3 hosting on the built bundle: a host program of its own, as qb_vst3host is (see
# qb_add_vst3_host), with the call counter linked in. Its message thread runs JUCE's loop by hand, hence modal loops.
if(NOT QB_CHECKS)
    qb_add_vst3_host(qb_vst3abuse ${CMAKE_CURRENT_LIST_DIR}/Vst3Abuse.cpp ${CMAKE_CURRENT_SOURCE_DIR}/Support/CallCounter.cpp)
    target_compile_definitions(qb_vst3abuse PRIVATE JUCE_MODAL_LOOPS_PERMITTED=1)
    target_link_libraries(qb_vst3abuse PRIVATE ${CMAKE_DL_LIBS} Threads::Threads)
    target_include_directories(qb_vst3abuse PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    add_dependencies(qb_vst3abuse QuillbraeCompLite_VST3)
    add_test(NAME abuse.vst3 COMMAND qb_vst3abuse
        "$<GENEX_EVAL:$<TARGET_PROPERTY:QuillbraeCompLite_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>")
    set_tests_properties(abuse.vst3 PROPERTIES TIMEOUT 600)
endif()
