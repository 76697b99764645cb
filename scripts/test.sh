#!/usr/bin/env bash
# Builds everything and runs every test: the page's tests, the Linux build
# (with the window's end-to-end tests under Xvfb), the core again under
# AddressSanitizer and UndefinedBehaviorSanitizer, and the Windows build under Wine.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
jobs="$(nproc)"
step() { printf '\n==== %s ====\n' "$*"; }
# The demo build repeats most of the Linux build's compilations: a compiler
# cache lets it reuse them (paths are taken relative to the checkout).
if command -v ccache >/dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER="${CMAKE_C_COMPILER_LAUNCHER:-ccache}"
  export CMAKE_CXX_COMPILER_LAUNCHER="${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}"
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$top}"
fi

step "page: build"
bash scripts/build-ui.sh

step "Linux: build and test"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
(cd build && ctest --output-on-failure -j "$jobs" --timeout 600)

step "Linux: core tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHM_SANITIZE=ON -DHM_BUILD_SHELL=OFF >/dev/null
cmake --build build-asan -j "$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$jobs" --timeout 600)

step "fuzzing: every reader of outside input, bounded"
# Two targets at a time for HM_FUZZ_SECONDS each: four minutes of fuzzing, plus the build.
bash scripts/fuzz.sh "${HM_FUZZ_SECONDS:-40}"

step "Windows: cross-build and test under Wine"
bash scripts/test-windows.sh

step "page: component and browser tests"
bash tests/ui/run.sh

step "demo: the player's whole path through the window, against the demo stack"
# Builds the stack and a launcher configured for it (build-demo/), then runs the
# end-to-end tests; they start the stack when it is not running, and stop it again.
HM_JOBS="$jobs" bash scripts/demo-stack.sh build
(cd build-demo && ctest --output-on-failure --timeout 600)

step "all tests passed"
