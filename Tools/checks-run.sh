#!/usr/bin/env bash
# Runs one program of a sanitizer build (build-asan/, build-tsan/) for ctest: skipped (status 77) when that build has not
# been made, e.g. when ctest runs in build/ without Tools/test.sh. Sanitizer reports end the run with a failure.
set -uo pipefail
program="$1"
shift
if [ ! -x "$program" ]; then
    echo "not built: $program (Tools/test.sh builds it; or run Tools/checks-build.sh)"
    exit 77
fi
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:halt_on_error=1:detect_stack_use_after_return=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1:suppressions=$root/Tests/Support/ubsan.supp}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$root/Tests/Support/lsan.supp}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"
exec "$program" "$@"
