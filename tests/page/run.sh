#!/usr/bin/env bash
# Runs the page tests: installs the pinned npm packages when they are missing,
# then node's test runner over this folder. Exit 77 means skipped.
set -euo pipefail
cd "$(dirname "$0")"
chromium=${QV_CHROMIUM:-/usr/bin/chromium}
if [[ ! -x "$chromium" ]]; then
  echo "page tests skipped: $chromium is missing (scripts/setup.sh installs Debian's chromium)"
  exit 77
fi
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "page tests skipped: node or npm is missing (scripts/setup.sh installs them)"
  exit 77
fi
# A lock file newer than the installed tree means the pins moved.
if [[ ! -d node_modules || package-lock.json -nt node_modules/.package-lock.json ]]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
exec node --test --test-reporter=spec --test-reporter-destination=stdout
