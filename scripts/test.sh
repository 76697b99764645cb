#!/usr/bin/env bash
# Builds everything and runs every test: the page's tests, the Linux build
# (with the window's end-to-end tests under Xvfb), the core again under
# AddressSanitizer and UndefinedBehaviorSanitizer with every fuzz target
# replaying its corpus, the Windows build under Wine, and the demo's whole
# path. Prints each step's duration, and all of them at the end.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
jobs="$(nproc)"
# The demo build repeats most of the Linux build's compilations: a compiler
# cache lets it reuse them. Paths are taken relative to the checkout, and
# without NOHASHDIR the cache would key objects with debug information by
# their build folder, so that build-demo could reuse nothing of build.
if command -v ccache >/dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER="${CMAKE_C_COMPILER_LAUNCHER:-ccache}"
  export CMAKE_CXX_COMPILER_LAUNCHER="${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}"
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$top}"
  export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
fi

times=()
began=$SECONDS
step_name=""
step_began=$SECONDS
end_step() {
  [[ -n $step_name ]] || return 0
  local took=$((SECONDS - step_began))
  printf '==== %s: %dm%02ds ====\n' "$step_name" $((took / 60)) $((took % 60))
  times+=("$(printf '%4dm%02ds  %s' $((took / 60)) $((took % 60)) "$step_name")")
  step_name=""
}
step() {
  end_step
  step_name="$*"
  step_began=$SECONDS
  printf '\n==== %s ====\n' "$*"
}
summary() {
  local status=$?
  end_step
  printf '\n==== step times ====\n'
  printf '%s\n' "${times[@]}"
  local took=$((SECONDS - began))
  printf '%4dm%02ds  all (%s)\n' $((took / 60)) $((took % 60)) "$([[ $status -eq 0 ]] && echo passed || echo FAILED)"
}
trap summary EXIT

step "page: build"
env -u VITE_AUTH_EMULATOR_HOST bash scripts/build-ui.sh

step "Linux: build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"

step "Linux: tests"
(cd build && ctest --output-on-failure -j "$jobs" --timeout 600)

step "Linux, sanitizers (clang): build of the core, its tests and the fuzz targets"
# One clang build with AddressSanitizer and UndefinedBehaviorSanitizer serves
# the core's tests and the fuzz targets, which replay their corpus and their
# earlier findings as tests (fuzz/replay.sh); open-ended fuzzing is scripts/fuzz.sh.
CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHM_SANITIZE=ON -DHM_FUZZ=ON \
  -DHM_BUILD_SHELL=OFF >/dev/null
cmake --build build-asan -j "$jobs"

step "Linux, sanitizers: core tests and fuzz replay"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$jobs" --timeout 600)

step "Windows: cross-build and test under Wine"
bash scripts/test-windows.sh

step "page: component and browser tests"
# ui/dist is the release page the first step built: not built again.
HM_UI_RELEASE_BUILT=1 bash tests/ui/run.sh

step "demo: build (stack, and a launcher configured for it)"
HM_JOBS="$jobs" bash scripts/demo-stack.sh build

step "demo: the player's whole path through the window, against the demo stack"
# The tests start the stack when it is not running, and stop it again.
(cd build-demo && ctest --output-on-failure --timeout 600)

end_step
printf '\n==== all tests passed ====\n'
