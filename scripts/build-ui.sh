#!/usr/bin/env bash
# Builds the page that the launcher embeds (ui/dist, or HM_UI_OUT). npm ci is
# skipped when node_modules already matches the lock file. HM_CONFIG_OVERLAY
# names a configuration file whose VITE_ keys replace those of ui/.env (the
# back end reads the same file: cmake/launcher-config.cmake). The demo build
# (HM_UI_MODE=demo) is the only launcher page allowed to talk to the Auth Emulator.
set -euo pipefail
cd "$(dirname "$0")/../ui"
if [[ ! -d node_modules || package-lock.json -nt node_modules/.package-lock.json ]]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
if [[ -n ${HM_CONFIG_OVERLAY:-} ]]; then
  # Vite lets the environment win over .env files.
  while IFS= read -r line; do
    if [[ $line =~ ^(VITE_[A-Za-z0-9_]+)=(.*)$ ]]; then export "${BASH_REMATCH[1]}=${BASH_REMATCH[2]}"; fi
  done <"$HM_CONFIG_OVERLAY"
fi
if [[ -n ${HM_UI_OUT:-} ]]; then
  # HM_UI_MODE: "production" (the release page) unless a demo build says otherwise.
  npx vite build --mode "${HM_UI_MODE:-production}" --logLevel warn --outDir "$HM_UI_OUT" --emptyOutDir
else
  npm run build --silent
fi
