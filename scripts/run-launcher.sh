#!/usr/bin/env bash
# Builds the page and the launcher, then starts the window. Without a display
# it runs under Xvfb for a few seconds and saves a screenshot to
# artifacts/launcher.png. Arguments are passed to the launcher; HM_BUILD_DIR
# chooses the build folder (default build/).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"

bash scripts/build-ui.sh
build=${HM_BUILD_DIR:-$top/build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target harrowmere-launcher
launcher="$build/src/shell/harrowmere-launcher"

if [[ -n ${DISPLAY:-} ]]; then
  exec "$launcher" "$@"
fi

mkdir -p artifacts
# Xvfb picks a free display itself and writes its number to fd 3.
display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
xvfb=$!
launcher_pid=
cleanup() {
  [[ -n $launcher_pid ]] && kill "$launcher_pid" 2>/dev/null && wait "$launcher_pid" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  rm -f "$display_file"
}
trap cleanup EXIT
for _ in $(seq 100); do [[ -s "$display_file" ]] && break; sleep 0.1; done
display=":$(head -1 "$display_file")"

DISPLAY="$display" "$launcher" "$@" &
launcher_pid=$!
# The page signs nobody in here; give it time for its first screen.
sleep "${HM_SCREENSHOT_DELAY:-8}"
DISPLAY="$display" import -window root -crop 960x540+0+0 artifacts/launcher.png
echo "screenshot: $top/artifacts/launcher.png"
