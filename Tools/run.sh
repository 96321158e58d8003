#!/usr/bin/env bash
# Installs what is missing, builds, and starts the product.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

Tools/setup.sh
Tools/build.sh

app="build/QuillbraeCompLite_artefacts/Release/Standalone/Quillbrae Comp Lite"
if [ -x "$app" ]; then
    if [ -z "${DISPLAY:-}" ]; then
        echo "No display: run it under a virtual one with  xvfb-run -a \"$app\"  (or hear the engine with  build/Tools/qbcomp/qbcomp demo demo.wav)"
        exit 0
    fi
    exec "$app" "$@"
fi
# Until the app exists, render the built-in demo through the engine.
out="${1:-$PWD/demo.wav}"
build/Tools/qbcomp/qbcomp demo "$out"
