#!/usr/bin/env bash
# Batch throughput of qbcomp: seconds of audio rendered per second of wall time, for 1 job and for N jobs at once,
# measured in interleaved rounds (the machine's load moves) and printed with their spread.
# Usage: batch-bench.sh [QBCOMP] [FILES] [SECONDS] [ROUNDS] [JOBS]   (defaults: build/Tools/qbcomp/qbcomp 8 30 3 nproc)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
exe=${1:-$here/build/Tools/qbcomp/qbcomp}
files=${2:-8} seconds=${3:-30} rounds=${4:-3} jobs=${5:-$(nproc)}
command -v sox >/dev/null || { echo "batch-bench: sox is needed to make the test files"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/out"
inputs=()
for ((i = 0; i < files; i++)); do
    sox -n -r 48000 -c 2 -b 24 "$work/in$i.wav" synth "$seconds" pinknoise vol 0.5 tremolo 2 80
    inputs+=("$work/in$i.wav")
done
audio=$((files * seconds))
echo "qbcomp batch: $files files of $seconds s (48 kHz stereo), $rounds rounds, 1 job and $jobs jobs interleaved"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
declare -a one many
for ((r = 1; r <= rounds; r++)); do
    for j in 1 "$jobs"; do
        start=$(date +%s.%N)
        "$exe" render "${inputs[@]}" -o "$work/out" -j "$j" --no-progress >/dev/null
        end=$(date +%s.%N)
        wall=$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')
        rate=$(awk -v a="$audio" -v w="$wall" 'BEGIN { print a / w }')
        printf 'round %d, %2d job(s): %7.1f s of audio per second (%.2f s)\n' "$r" "$j" "$rate" "$wall"
        if [[ $j == 1 ]]; then one+=("$rate"); else many+=("$rate"); fi
    done
done
summary() {
    printf '%s\n' "${@:2}" | sort -g | awk -v label="$1" '{v[NR] = $1} END {
        printf "%-8s median %7.1f  min %7.1f  max %7.1f  s of audio per second\n", label, v[int((NR + 1) / 2)], v[1], v[NR] }'
}
summary "1 job" "${one[@]}"
summary "$jobs jobs" "${many[@]}"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
