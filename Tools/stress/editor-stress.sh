#!/usr/bin/env bash
# The editor's end-to-end tests (editor.host, editor.standalone, webview.probe), run again and again beside processes
# that keep every core busy: races between the editor, its web view helper and the display show on a loaded machine
# and hardly ever on a quiet one. Prints each round's results and, at the end, pass and fail counts and timings per
# test. Run by hand; the test command runs these tests once, and one short round of this script (Tests/Tools).
#
#   Tools/stress/editor-stress.sh [-n ROUNDS] [-k BURNERS] [-b BUILD_DIR]
#
#   -n  rounds, each running the three tests one after the other (default 30)
#   -k  CPU-burning processes running throughout (default 8)
#   -b  a configured build folder (default build); its test programs are built first
#
# Without a display it starts its own Xvfb. The logs of failed rounds are kept in BUILD_DIR/Tests/editor-stress/.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."

rounds=30
burners=8
build=build
while getopts "n:k:b:" option; do
    case "$option" in
        n) rounds="$OPTARG" ;;
        k) burners="$OPTARG" ;;
        b) build="$OPTARG" ;;
        *) sed -n '2,14p' "$0"; exit 2 ;;
    esac
done
[ -f "$build/CTestTestfile.cmake" ] || { echo "editor-stress: $build is not a configured build folder"; exit 2; }

cmake --build "$build" -j"$(nproc)" --target editor_host webview_probe QuillbraeCompLite_Standalone >/dev/null

burner_pids=()
xvfb_pid=""
cleanup() {
    for p in "${burner_pids[@]}"; do kill "$p" 2>/dev/null || true; done
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
}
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

for _ in $(seq "$burners"); do
    bash -c 'while :; do :; done' &
    burner_pids+=($!)
done

logs="$build/Tests/editor-stress"
rm -rf "$logs"
mkdir -p "$logs" Tests/artifacts
tests=(editor.host editor.standalone webview.probe)
declare -A passed failed times
for t in "${tests[@]}"; do passed[$t]=0; failed[$t]=0; times[$t]=""; done
roundsAllPassed=0
echo "editor-stress: $rounds rounds of ${tests[*]} beside $burners CPU burners on $(nproc) cores (display $DISPLAY)"
started=$(date +%s)
for round in $(seq "$rounds"); do
    out="$logs/round-$round.log"
    # The tests share the display (a resource lock), so ctest runs them one after the other.
    (cd "$build" && ctest -R '^(editor\.host|editor\.standalone|webview\.probe)$' --output-on-failure) >"$out" 2>&1 || true
    line="round $round:"
    allPassed=1
    for t in "${tests[@]}"; do
        result=$(grep -E "Test +#[0-9]+: $t \.+" "$out" | head -1 || true)
        seconds=$(sed -nE 's/.* ([0-9.]+) sec$/\1/p' <<<"$result")
        if grep -q ' Passed ' <<<"$result"; then
            passed[$t]=$((passed[$t] + 1))
            times[$t]="${times[$t]} $seconds"
            line="$line $t ok ${seconds}s"
        else
            failed[$t]=$((failed[$t] + 1))
            allPassed=0
            why=$(sed -nE 's/.*\.\.\. *(\*\*\*)?([A-Za-z: ]*[A-Za-z]) +[0-9.]+ sec$/\2/p' <<<"$result")
            line="$line $t FAILED (${why:-no result})"
        fi
    done
    if [ "$allPassed" = 1 ]; then
        roundsAllPassed=$((roundsAllPassed + 1))
        rm -f "$out"
    else
        line="$line, log in $out"
    fi
    echo "$line (load $(cut -d' ' -f1 /proc/loadavg))"
done

echo
echo "editor-stress: $roundsAllPassed of $rounds rounds passed whole, in $(( $(date +%s) - started )) s"
for t in "${tests[@]}"; do
    summary=$(tr ' ' '\n' <<<"${times[$t]}" | grep -v '^$' | sort -g |
        awk '{ v[NR] = $1 } END { if (NR) printf "min %.1f s, median %.1f s, max %.1f s", v[1], v[int((NR + 1) / 2)], v[NR] }')
    printf '  %-18s %3d passed, %3d failed   %s\n' "$t" "${passed[$t]}" "${failed[$t]}" "$summary"
done
[ "$roundsAllPassed" = "$rounds" ]
