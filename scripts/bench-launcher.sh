#!/usr/bin/env bash
# Start-up, memory and size of the launcher window, against the smallest
# WebKitGTK program that shows an embedded empty page (hm-minimal-webview).
#
#   scripts/bench-launcher.sh [BUILD_DIR] [RUNS]
#
# Prints, for RUNS alternating starts of each (default 5, after one warm-up
# each): seconds from process start to the first paint of the window's
# content (median and all) and the load average around those runs, then the
# resident memory of the launcher and of its web process after 10 s idle, and
# the stripped executable's size.
# Runs under its own Xvfb; data and caches live in a temporary folder.
set -euo pipefail
build=${1:-/work/build-shell}
runs=${2:-5}
launcher=$build/src/shell/harrowmere-launcher
minimal=$build/tests/shell/hm-minimal-webview
probe=$build/tests/shell/hm-first-paint
for f in "$launcher" "$minimal" "$probe"; do [[ -x $f ]] || { echo "missing $f" >&2; exit 2; }; done

work=$(mktemp -d)
# Xvfb picks a free display itself and writes its number to fd 3.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.1; done
display=":$(head -1 "$work/display")"
export DISPLAY=$display XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache
mkdir -p "$XDG_DATA_HOME" "$XDG_CACHE_HOME"

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

"$probe" Harrowmere "$launcher" >/dev/null
"$probe" Minimal "$minimal" >/dev/null
# Start-up times move with the machine's load: say what it was.
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
l=() m=()
for _ in $(seq "$runs"); do
  l+=("$("$probe" Harrowmere "$launcher")")
  m+=("$("$probe" Minimal "$minimal")")
done
lm=$(printf '%s\n' "${l[@]}" | median)
mm=$(printf '%s\n' "${m[@]}" | median)
echo "first paint, launcher: median ${lm}s (${l[*]})"
echo "first paint, minimal:  median ${mm}s (${m[*]})"
awk -v a="$lm" -v b="$mm" 'BEGIN {printf "ratio launcher/minimal: %.2f\n", a / b}'
echo "load average before the runs: $load_before, after: $(cut -d' ' -f1-3 /proc/loadavg)"

rss() { awk '/^VmRSS/ {printf "%.0f MB", $2 / 1024}' "/proc/$1/status"; }
"$launcher" >/dev/null 2>&1 &
pid=$!
sleep 10
web=$(pgrep -P "$pid" -f WebKitWebProcess | head -1)
net=$(pgrep -P "$pid" -f WebKitNetworkProcess | head -1)
echo "resident memory after 10 s idle: launcher $(rss "$pid"), web process $(rss "$web"), network process $(rss "$net")"
kill "$pid"
wait "$pid" 2>/dev/null || true

cp "$launcher" "$work/stripped"
strip "$work/stripped"
echo "stripped executable with the page embedded: $(stat -c %s "$work/stripped") bytes"
