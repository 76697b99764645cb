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

export WINEDEBUG=-all
export WINEPREFIX="$build/wineprefix"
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
