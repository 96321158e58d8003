# Fuzzers (libFuzzer): the state block restore, the page's events into the editor, the editor's frames into the web view
# helper and qbcomp's reading of sound files. They are built in the AddressSanitizer build (build-asan/, see
# cmake/checks.cmake) and run from the main build's ctest for QB_FUZZ_SECONDS each, from the checked-in seeds in
# Tests/Fuzz/corpus/<target>/; what they find meanwhile goes to build/fuzz/<target>/, crashes to Tests/artifacts/.
# By hand, for as long as wanted (after Tools/checks-build.sh): build-asan/Tests/qb_fuzz_TARGET build/fuzz/TARGET
# Tests/Fuzz/corpus/TARGET -max_total_time=SECONDS, or ctest -R fuzz.TARGET with QB_FUZZ_SECONDS set at configure time.
set(QB_FUZZ_TARGETS state page frame audio)

if(QB_CHECKS STREQUAL "asan")
    foreach(target IN LISTS QB_FUZZ_TARGETS)
        string(SUBSTRING ${target} 0 1 first)
        string(TOUPPER ${first} first)
        string(SUBSTRING ${target} 1 -1 rest)
        add_executable(qb_fuzz_${target} ${CMAKE_CURRENT_LIST_DIR}/${first}${rest}Fuzz.cpp)
        target_link_options(qb_fuzz_${target} PRIVATE -fsanitize=fuzzer)
    endforeach()
    target_link_libraries(qb_fuzz_state PRIVATE qb_shared)
    target_link_libraries(qb_fuzz_page PRIVATE qb_shared)
    target_link_libraries(qb_fuzz_audio PRIVATE qbcomp_core)
    # The helper's channel and views, as the helper links them.
    target_link_libraries(qb_fuzz_frame PRIVATE qb_webview_helper_core)
elseif(NOT QB_CHECKS)
    set(QB_FUZZ_SECONDS 60 CACHE STRING "How long ctest runs each fuzzer, in seconds")
    foreach(target IN LISTS QB_FUZZ_TARGETS)
        set(work ${CMAKE_BINARY_DIR}/fuzz/${target})
        file(MAKE_DIRECTORY ${work} ${CMAKE_SOURCE_DIR}/Tests/artifacts)
        set(dict)
        if(target STREQUAL "page" OR target STREQUAL "frame")
            set(dict -dict=${CMAKE_CURRENT_LIST_DIR}/json.dict)
        endif()
        qb_add_check_test(fuzz.${target} ${QB_ASAN_DIR}/Tests/qb_fuzz_${target}
            ${work} ${CMAKE_CURRENT_LIST_DIR}/corpus/${target}
            -max_total_time=${QB_FUZZ_SECONDS} -timeout=20 -rss_limit_mb=3072 -print_final_stats=1 ${dict}
            -artifact_prefix=${CMAKE_SOURCE_DIR}/Tests/artifacts/fuzz-${target}-)
        set_tests_properties(fuzz.${target} PROPERTIES TIMEOUT 600)
    endforeach()
endif()
