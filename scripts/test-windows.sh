#!/usr/bin/env bash
# Cross-compiles the launcher, its harness and its tests for 64-bit Windows
# (MinGW-w64, static) and runs the tests under Wine, in a Wine prefix of the
# build's own. Exits non-zero when the build or any test fails.
#   HM_WINDOWS_BUILD_DIR  build folder (default build-win)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${HM_WINDOWS_BUILD_DIR:-$top/build-win}"
jobs="$(nproc)"

# Debian's libsodium source package, unpacked outside the repository (needs root once).
bash "$top/scripts/fetch-libsodium-source.sh"

# The launcher's window embeds the page.
[[ -f "$top/ui/dist/index.html" ]] || bash "$top/scripts/build-ui.sh"

export WINEDEBUG=-all
export WINEPREFIX="$build/wineprefix"
# Wine needs a display for the window tests, and a prefix first started
# without one keeps failing windowed runs: without DISPLAY, an Xvfb of our own
# (it picks a free display itself and writes its number to fd 3) before Wine
# ever starts.
if [[ -z ${DISPLAY:-} ]]; then
  display_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
  xvfb=$!
  trap 'kill "$xvfb" 2>/dev/null || true; rm -f "$display_file"' EXIT
  for _ in $(seq 100); do [[ -s "$display_file" ]] && break; sleep 0.1; done
  export DISPLAY=":$(head -1 "$display_file")"
fi
# No optimisation: the build is most of this script's time, and what the tests
# measure (WinHTTP, CNG) runs in the system's libraries anyway.
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" \
  -DHM_WINEPREFIX="$WINEPREFIX" >/dev/null
cmake --build "$build" -j "$jobs"

# A new prefix takes some ten seconds to set up: once, before the tests.
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
  wineboot --init >/dev/null 2>&1 || true
fi
status=0
(cd "$build" && ctest --output-on-failure --timeout 600) || status=$?
# The prefix's server would otherwise linger for a few seconds after the last program.
wineserver -k 2>/dev/null || true
exit "$status"
