#!/usr/bin/env bash
# The real standalone app on the display: its editor shows the embedded page, the page handles "qbState", a
# screenshot is taken, and when the app ends its web view helper ends with it.
#   standalone.sh APP SCREENSHOT
set -euo pipefail
app="$1"
shot="$2"
work=$(mktemp -d)
app_pid=""
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# A home of its own: the app's settings and the view's data stay out of the user's.
HOME="$work" QB_WEBVIEW_TRACE="$work/trace.log" "$app" >"$work/app.log" 2>&1 &
app_pid=$!

for _ in $(seq 300); do
    grep -q '^[0-9.]* delivered listeners=1' "$work/trace.log" 2>/dev/null && break
    sleep 0.1
done
if ! grep -q '^[0-9.]* delivered listeners=1' "$work/trace.log" 2>/dev/null; then
    echo "FAIL the page never handled a \"qbState\""; cat "$work/trace.log" 2>/dev/null | cut -c1-200 | tail -20
    exit 1
fi
echo "ok   the page sent \"ready\" and handled \"qbState\""
grep -q 'page> {"id":"qb","payload":{"t":"ready"}}' "$work/trace.log" || { echo "FAIL no \"ready\" from the page"; exit 1; }

sleep 1.5
mkdir -p "$(dirname "$shot")"
import -window root "$shot"
echo "ok   screenshot in $shot"

helpers=$(pgrep -P "$app_pid" -x qb-webview-help || true)
[ -n "$helpers" ] || { echo "FAIL no web view helper under the app"; exit 1; }
kill -TERM "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=""
for _ in $(seq 50); do
    alive=""
    for h in $helpers; do kill -0 "$h" 2>/dev/null && alive="$alive $h"; done
    [ -z "$alive" ] && break
    sleep 0.1
done
[ -z "$alive" ] || { echo "FAIL helper still running after the app ended:$alive"; exit 1; }
echo "ok   the helper ended with the app"
