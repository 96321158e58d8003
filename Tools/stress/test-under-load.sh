#!/usr/bin/env bash
# The test command (.ci/run, the README's `bash Tools/test.sh`) on a clean clone of a commit, again and again, beside
# processes that keep the given cores busy: a timing assumption in a test shows on a loaded machine and hardly ever on
# a quiet one. Prints each round's outcome, time and the machine's load (the 1-minute load average, sampled every
# 30 s), and at the end how many rounds passed.
#
#   Tools/stress/test-under-load.sh [-c COMMIT] [-n ROUNDS] [-k BURNERS] [-p CPUS] [-w WORKDIR] [-C]
#
#   -c  the commit to test (default HEAD of this checkout)
#   -n  rounds, one after the other, each on a fresh clone (default 3)
#   -k  CPU-burning processes (busy loops) running throughout (default: as many as the cores it runs on)
#   -p  the cores to run on, as taskset takes them (e.g. 0-1); the test command and the burners are bound to them, and
#       the test command then runs as many tests at once as it has cores (default: every core)
#   -w  the folder for the clones and logs (default /tmp/qb-under-load); a passing round's clone is removed
#   -C  build through ccache (the caller's CCACHE_DIR and CCACHE_BASEDIR): a warm cache leaves the tests' share of
#       the time; without it the build is cold, as on CI (the sanitizer builds use ccache when it is installed, so it is
#       turned off for them too)
#
# Runs as CI does: without a display (the test command starts its own Xvfb). Exit status 0 when every round passed.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

commit=HEAD
rounds=3
burners=""
cpus=""
work=/tmp/qb-under-load
cached=0
while getopts "c:n:k:p:w:C" option; do
    case "$option" in
        c) commit="$OPTARG" ;;
        n) rounds="$OPTARG" ;;
        k) burners="$OPTARG" ;;
        p) cpus="$OPTARG" ;;
        w) work="$OPTARG" ;;
        C) cached=1 ;;
        *) sed -n '2,19p' "$0"; exit 2 ;;
    esac
done
sha=$(git -C "$here" rev-parse --verify "$commit^{commit}")
bind=()
[ -n "$cpus" ] && bind=(taskset -c "$cpus")
cores=$("${bind[@]}" nproc)
[ -n "$burners" ] || burners=$cores
if [ "$cached" = 1 ]; then
    export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
else
    export CCACHE_DISABLE=1
    unset CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER
fi
unset DISPLAY
mkdir -p "$work"

burner_pids=()
sampler_pid=""
stop_burners() {
    for p in "${burner_pids[@]}"; do kill "$p" 2>/dev/null || true; done
    burner_pids=()
    [ -n "$sampler_pid" ] && kill "$sampler_pid" 2>/dev/null || true
    sampler_pid=""
}
trap stop_burners EXIT

echo "under-load: $rounds rounds of the test command on ${sha:0:12} beside $burners burners on $cores cores" \
     "(${cpus:-all}), $([ "$cached" = 1 ] && echo "ccache on" || echo "cold build"); logs in $work"
passed=0
for round in $(seq "$rounds"); do
    dir="$work/round-$round-${sha:0:8}"
    log="$dir.log"
    loads="$dir.loads"
    rm -rf "$dir"
    git clone -q --no-hardlinks "$here" "$dir"
    git -C "$dir" checkout -q "$sha"

    for _ in $(seq "$burners"); do
        "${bind[@]}" bash -c 'while :; do :; done' &
        burner_pids+=($!)
    done
    (while :; do cut -d' ' -f1 /proc/loadavg; sleep 30; done) >"$loads" &
    sampler_pid=$!

    started=$(date +%s)
    status=0
    (cd "$dir" && "${bind[@]}" bash .ci/run) >"$log" 2>&1 || status=$?
    seconds=$(( $(date +%s) - started ))
    stop_burners

    summary=$(grep -E '^[0-9]+% tests passed' "$log" | tail -1 || true)
    failures=$(sed -n '/The following tests FAILED/,$p' "$log" | grep -E '^\s+[0-9]+ - ' | sed -E 's/^\s+[0-9]+ - //' |
               tr '\n' ';' || true)
    load=$(sort -g "$loads" | awk '{ v[NR] = $1 } END { if (NR) printf "load %.1f-%.1f (median %.1f)", v[1], v[NR], v[int((NR + 1) / 2)] }')
    if [ "$status" = 0 ]; then
        passed=$((passed + 1))
        echo "round $round: passed in $((seconds / 60)) min $((seconds % 60)) s; ${summary:-no summary}; $load"
        rm -rf "$dir"
    else
        echo "round $round: FAILED (status $status) in $((seconds / 60)) min $((seconds % 60)) s;" \
             "${summary:-no summary}; ${failures:-no failed test named}; $load; log $log"
    fi
done
echo "under-load: $passed of $rounds rounds passed"
[ "$passed" = "$rounds" ]
