#!/usr/bin/env bash
# Builds and runs the engine benchmark (qb_bench) and prints, per case, nanoseconds of CPU time per stereo frame and
# the real-time factor (seconds of audio per second of CPU), as the median of several runs. Extra arguments go to the
# benchmark (e.g. --benchmark_filter=process/VCA). Measure on a quiet machine: other load inflates every figure.
#     bash Tools/bench/run.sh [benchmark arguments]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."

[ -f build/CMakeCache.txt ] || cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target qb_bench >build/bench-build.log 2>&1 || { tail -30 build/bench-build.log; exit 1; }
out="build/bench.json"
# Ahead of other work on a busy machine where allowed (as root); the figures are CPU time either way.
prio=(); [ "$(id -u)" = 0 ] && prio=(nice -n -20)
"${prio[@]}" build/Tools/bench/qb_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_out="$out" --benchmark_out_format=json "$@" >/dev/null 2>build/bench.log || { cat build/bench.log; exit 1; }
node -e '
const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
console.log(`machine: ${r.context.num_cpus} CPUs at ${r.context.mhz_per_cpu} MHz, load ${(r.context.load_avg || []).map(v => v.toFixed(1)).join(" ")}`);
console.log("case".padEnd(40) + "ns/frame".padStart(10) + "x realtime".padStart(12));
for (const b of r.benchmarks.filter(b => b.aggregate_name === "median"))
    console.log(b.run_name.padEnd(40) + b.ns_per_frame.toFixed(1).padStart(10) + b.x_realtime.toFixed(0).padStart(12));
' "$out"
