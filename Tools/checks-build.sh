#!/usr/bin/env bash
# Builds the checks that need clang and sanitizers, each in its own folder beside build/ (which stays a g++ Release
# build): build-asan/ (the unit tests and the fuzzers, under AddressSanitizer and UndefinedBehaviorSanitizer, with
# libFuzzer's coverage) and build-tsan/ (the threads test under ThreadSanitizer). Only the programs those runs need are
# built. Logs: build-asan/build.log, build-tsan/build.log.
#
#   Tools/checks-build.sh [asan] [tsan]      (both by default)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

kinds=("$@")
[ ${#kinds[@]} -eq 0 ] && kinds=(asan tsan)

launcher=()
if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

for kind in "${kinds[@]}"; do
    case "$kind" in
        asan)
            # fuzzer-no-link: libFuzzer's coverage in every unit; only the fuzzers link libFuzzer's main.
            flags="-fsanitize=address,undefined,fuzzer-no-link -fno-omit-frame-pointer"
            targets="qb_tests qb_fuzz_state qb_fuzz_page qb_fuzz_frame qb_fuzz_audio" ;;
        tsan)
            flags="-fsanitize=thread -fno-omit-frame-pointer"
            targets="qb_threads" ;;
        *) echo "checks-build: unknown kind $kind (asan or tsan)"; exit 2 ;;
    esac
    dir="build-$kind"
    mkdir -p "$dir"
    # RelWithDebInfo at -O1: line numbers in the reports, and none of the Release build's link-time optimisation.
    if ! cmake -S . -B "$dir" -DQB_CHECKS="$kind" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${launcher[@]}" \
        -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
        -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" \
        -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" >"$dir/configure.log" 2>&1; then
        cat "$dir/configure.log"
        exit 1
    fi
    # shellcheck disable=SC2086
    if ! cmake --build "$dir" -j"${QB_JOBS:-$(nproc)}" --target $targets >"$dir/build.log" 2>&1; then
        grep -E 'error|Error' "$dir/build.log" | head -40
        echo "checks-build: $kind failed; the full log is $dir/build.log"
        exit 1
    fi
    echo "checks-build: done ($dir/)"
done
