#!/usr/bin/env bash
# Configures and builds everything (plugin formats, tools, tests) into build/. The full log is build/build.log.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
mkdir -p build
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >build/configure.log 2>&1 || { cat build/configure.log; exit 1; }
if ! cmake --build build -j"$(nproc)" >build/build.log 2>&1; then
    grep -E 'error|Error' build/build.log | head -40
    echo "build failed; the full log is build/build.log"
    exit 1
fi
echo "build: done (build/)"
