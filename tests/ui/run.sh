#!/usr/bin/env bash
# The page's whole test run: install, release build and its size, component
# tests, then the page built for the Auth Emulator in headless Chromium.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
artifacts="${HM_UI_ARTIFACTS:-$repo/artifacts/ui}"
mkdir -p "$artifacts"
export NO_UPDATE_NOTIFIER=1 npm_config_fund=false npm_config_audit=false

# Packages are installed only when they do not match their lock file already
# (scripts/build-ui.sh installs the page's the same way).
installed() { [[ -d $1/node_modules && ! $1/package-lock.json -nt $1/node_modules/.package-lock.json ]]; }
echo "== npm ci"
installed "$repo/ui" || (cd "$repo/ui" && npm ci --no-audit --no-fund --loglevel=error)
installed "$repo/tests/ui" || (cd "$repo/tests/ui" && npm ci --omit=optional --no-audit --no-fund --loglevel=error)

echo "== release build"
if [[ ${HM_UI_RELEASE_BUILT:-} == 1 && -f $repo/ui/dist/index.html ]]; then
  # The caller (scripts/test.sh) has just built the release page with scripts/build-ui.sh.
  echo "ui/dist: the release page built by scripts/build-ui.sh"
else
  # The release build refuses an emulator host, so the caller's environment must not hold one.
  (cd "$repo/ui" && env -u VITE_AUTH_EMULATOR_HOST npx vite build --logLevel warn)
fi
node "$repo/tests/ui/support/bundle-size.mjs" "$repo/ui/dist" | tee "$artifacts/bundle-size.txt"
(cd "$repo/tests/ui" && node --test --test-reporter=spec release-page.test.mjs)

echo "== component tests"
(cd "$repo/ui" && npx vitest run)

echo "== browser tests (Auth Emulator, headless Chromium)"
emulator_dist="$artifacts/dist-emulator"
(cd "$repo/ui" && VITE_AUTH_EMULATOR_HOST=127.0.0.1:9099 npx vite build --mode emulator --logLevel warn --outDir "$emulator_dist" --emptyOutDir)
(cd "$repo/tests/ui" && HM_UI_EMULATOR_DIST="$emulator_dist" HM_UI_ARTIFACTS="$artifacts" node --test --test-reporter=spec browser.test.mjs)

echo "== page tests passed; screenshots in $artifacts"
