#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test (C++ units, page tests in Node and Chromium, the
# real app, LV2 and VST3 hosts, the host-abuse suite, the unit tests under sanitizers and the fuzzers). Runs headless:
# without a display it starts its own Xvfb. Ends with ctest's summary.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

Tools/setup.sh
Tools/build.sh
# The sanitizer builds whose programs ctest runs below (build-asan/, build-tsan/; see Tools/checks-build.sh).
# QB_SKIP_CHECKS=1 leaves them out for a quicker local run: their tests then show as skipped, never as passed.
if [ "${QB_SKIP_CHECKS:-0}" != 1 ]; then Tools/checks-build.sh; fi

xvfb_pid=""
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
    for n in $(seq 90 120); do
        [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] && continue
        Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
        xvfb_pid=$!
        export DISPLAY=":$n"
        break
    done
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${DISPLAY#:}" ] && break; sleep 0.1; done
fi

mkdir -p Tests/artifacts
cd build
ctest --output-on-failure -j"$(nproc)" "$@"
