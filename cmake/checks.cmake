# The checks that run in builds of their own, beside the main (g++, Release) build: the unit tests under AddressSanitizer
# and UndefinedBehaviorSanitizer with the fuzzers (build-asan/), and the threads test under ThreadSanitizer
# (build-tsan/). Tools/checks-build.sh configures and builds them with clang; the main build's ctest runs what they made,
# so that one ctest summary covers everything.
#
# In a checks build QB_CHECKS names the sanitizers ("asan" or "tsan"); the flags themselves come from the configure
# command (CMAKE_<LANG>_FLAGS), so that JUCE and all of our code are instrumented alike. In the main build QB_CHECKS is
# empty and QB_ASAN_DIR / QB_TSAN_DIR say where those builds are.
set(QB_CHECKS "" CACHE STRING "Set by Tools/checks-build.sh in a sanitizer build: asan or tsan")
set(QB_ASAN_DIR "${CMAKE_SOURCE_DIR}/build-asan" CACHE PATH "The AddressSanitizer build (unit tests and fuzzers)")
set(QB_TSAN_DIR "${CMAKE_SOURCE_DIR}/build-tsan" CACHE PATH "The ThreadSanitizer build")

# Runs a program of a checks build as a ctest test of the main build. Tools/test.sh builds the checks first; run alone
# (ctest in build/ without them), the test says so and is skipped rather than passing.
function(qb_add_check_test name program)
    add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/Tools/checks-run.sh ${program} ${ARGN})
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
endfunction()
