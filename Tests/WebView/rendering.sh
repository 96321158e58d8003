#!/usr/bin/env bash
# The web view helper's real choice of drawing on a virtual display (Xvfb offers only a software OpenGL, or none):
# software, unless the user forces the hardware path.
#   rendering.sh HELPER
set -euo pipefail
helper="$1"
xvfb_pid=""
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT

# A display of its own, so that the answer does not depend on the display the tests happen to run on.
for n in $(seq 140 199); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 640x480x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.05; done
    kill -0 "$xvfb_pid" 2>/dev/null && break
    xvfb_pid=""
done
[ -n "$xvfb_pid" ] || { echo "FAIL no free display for Xvfb"; exit 1; }
export DISPLAY=":$n"

choice=$(env -u QB_WEBVIEW_GPU "$helper" --rendering)
echo "     Xvfb: $choice"
# Xvfb offers no direct rendering (no DRI2 or DRI3): decided without asking OpenGL, so without loading its driver.
[[ "$choice" == "software (OpenGL: no direct rendering)" ]] ||
    { echo "FAIL Xvfb, without direct rendering, must give software drawing without asking OpenGL"; exit 1; }
echo "ok   software drawing on Xvfb, decided from its extensions"

forced=$(QB_WEBVIEW_GPU=on "$helper" --rendering)
[[ "$forced" == hardware* ]] || { echo "FAIL QB_WEBVIEW_GPU=on must force the hardware path: $forced"; exit 1; }
echo "ok   QB_WEBVIEW_GPU=on forces the hardware path"
