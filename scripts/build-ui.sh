#!/usr/bin/env bash
# Builds the page (ui/dist) that the launcher embeds. npm ci is skipped when
# node_modules already matches the lock file.
set -euo pipefail
cd "$(dirname "$0")/../ui"
if [[ ! -d node_modules || package-lock.json -nt node_modules/.package-lock.json ]]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
npm run build --silent
