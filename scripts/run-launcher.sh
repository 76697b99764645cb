#!/usr/bin/env bash
# Builds the demo stack and a launcher configured for it (scripts/demo-stack.sh),
# starts the stack and then the launcher window: sign in as
# player@harrowmere.test with the password harrowmere-demo, Install, Play.
# Without a display it walks that path itself under Xvfb and saves a
# screenshot of every step to artifacts/demo-walk/. The stack keeps running
# afterwards; `bash scripts/demo-stack.sh stop` ends it. Arguments are passed
# to the launcher.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
stack=(bash "$top/scripts/demo-stack.sh")

"${stack[@]}" build
began=$SECONDS
"${stack[@]}" start
echo "run-launcher: the stack took $((SECONDS - began)) s to start"

if [[ -n ${DISPLAY:-} ]]; then
  # The launcher's data folder, Program Files and the recording msiexec.exe live in the stack's folder.
  while IFS= read -r line; do export "${line?}"; done < <("${stack[@]}" env)
  echo "run-launcher: sign in as player@harrowmere.test (password harrowmere-demo); stop the stack with: bash scripts/demo-stack.sh stop"
  exec "$HM_LAUNCHER" "$@"
fi

# No display: the seeded player's walk through the real window, under Xvfb.
build="${HM_DEMO_BUILD_DIR:-$top/build-demo}"
export HM_DEMO_ARTIFACTS="$top/artifacts/demo-walk"
rm -rf "$HM_DEMO_ARTIFACTS"
"$build/tests/demo/hm-demo-tests" --gtest_also_run_disabled_tests --gtest_filter='*DISABLED_SeededPlayerWalk*'
echo "run-launcher: screenshots of every step in $HM_DEMO_ARTIFACTS:"
ls -1 "$HM_DEMO_ARTIFACTS"
