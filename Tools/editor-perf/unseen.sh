#!/usr/bin/env bash
# What the editor's process tree (the host, the web view helper and WebKit's processes) costs while nobody can see it,
# against the same editor shown, with audio running throughout: CPU in % of one core, counted from /proc (what the
# processes themselves used) over SECONDS per state, in ROUNDS interleaved rounds; prints median (lowest-highest).
#
#   Tools/editor-perf/unseen.sh [BUILD_DIR] [SECONDS] [ROUNDS]
#
# States: shown; window unmapped (no window manager); minimised under openbox (when installed); editor closed by the
# host while the plugin runs on. Runs editor_host --perf on a virtual display of its own.
set -euo pipefail
build=${1:-build}
seconds=${2:-5}
rounds=${3:-3}
host=$build/helper/editor_host
[ -x "$host" ] || { echo "unseen: $host is not built (cmake --build $build --target editor_host)" >&2; exit 2; }
command -v Xvfb >/dev/null && command -v xdotool >/dev/null || { echo "unseen: needs Xvfb and xdotool" >&2; exit 2; }

for n in $(seq 170 199); do [ -e /tmp/.X11-unix/X$n ] || break; done
export DISPLAY=:$n
Xvfb "$DISPLAY" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
work=$(mktemp -d)
cleanup() { kill "${wm:-}" "${app:-}" 2>/dev/null || true; kill "$xvfb" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
for _ in $(seq 100); do [ -e /tmp/.X11-unix/X$n ] && break; sleep 0.1; done

hz=$(getconf CLK_TCK)
# Ticks used by a process and its descendants.
tree_ticks() {
    local root=$1 total=0 pids=("$1") i=0
    while [ $i -lt ${#pids[@]} ]; do
        for c in $(cat /proc/"${pids[$i]}"/task/*/children 2>/dev/null); do pids+=("$c"); done
        i=$((i + 1))
    done
    for p in "${pids[@]}"; do
        read -r -a f < <(sed 's/.*) //' /proc/"$p"/stat 2>/dev/null || echo)
        [ ${#f[@]} -gt 12 ] && total=$((total + f[11] + f[12]))
    done
    echo $total
}
# The web view helper under the host (its tree holds WebKit's processes).
helper_of() { for c in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
    [ "$(cat /proc/"$c"/comm 2>/dev/null)" = qb-webview-help ] && echo "$c"; done | head -1; }
measure() { # prints "whole/web": % of one core over $seconds for the whole tree, and for the helper's tree alone
    local a b wa wb web
    web=$(helper_of "$app")
    a=$(tree_ticks "$app"); wa=$(tree_ticks "${web:-0}")
    sleep "$seconds"
    b=$(tree_ticks "$app"); wb=$(tree_ticks "${web:-0}")
    awk -v d=$((b - a)) -v w=$((wb - wa)) -v hz="$hz" -v s="$seconds" \
        'BEGIN { printf "%.2f/%.2f", 100 * d / hz / s, 100 * w / hz / s }'
}
wait_line() { for _ in $(seq 600); do grep -q "^$1 " "$work/out" && return 0; sleep 0.1; done; return 1; }

declare -A results
for round in $(seq "$rounds"); do
    "$host" --perf $((seconds * 4 + 6)) >"$work/out" 2>/dev/null &
    app=$!
    wait_line open || { echo "unseen: the editor did not open" >&2; exit 1; }
    sleep 2
    win=$(xdotool search --name "editor host" | head -1)
    results[shown]+="$(measure) "
    xdotool windowunmap "$win"; sleep 1
    results[unmapped]+="$(measure) "
    xdotool windowmap "$win"; sleep 1
    if command -v openbox >/dev/null; then
        openbox --sm-disable >/dev/null 2>&1 &
        wm=$!
        for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window && break; sleep 0.1; done
        sleep 1
        xdotool windowminimize "$win"; sleep 1
        results[minimised]+="$(measure) "
        kill "$wm"; wm=
    fi
    wait_line closed || { echo "unseen: the editor did not close" >&2; exit 1; }
    sleep 1
    results[closed]+="$(measure) "
    kill "$app" 2>/dev/null || true; wait "$app" 2>/dev/null || true; app=
done
echo "CPU in % of one core, median (lowest-highest) of $rounds rounds of ${seconds} s, audio running in the host:"
echo "  whole tree (host with its audio threads, helper, WebKit) | web view alone (helper and WebKit)"
for state in shown unmapped minimised closed; do
    [ -n "${results[$state]:-}" ] || continue
    line="  $(printf '%-10s' "$state")"
    for k in 1 2; do
        line+=$(echo "${results[$state]}" | tr ' ' '\n' | grep . | cut -d/ -f$k | sort -g |
            awk '{ v[NR] = $1 } END { printf "%8.2f (%.2f-%.2f)", v[int((NR + 1) / 2)], v[1], v[NR] }')
        [ $k = 1 ] && line+="  |"
    done
    echo "$line"
done
