#!/usr/bin/env bash
# Sets up, builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh
# Independent peers under Node.js (NBT, the server status protocol); the tests
# that need them skip with the reason when this fails.
if [[ ! -d tests/node/node_modules ]] && command -v npm >/dev/null 2>&1; then
  (cd tests/node && npm ci --no-audit --no-fund --loglevel=error) || echo "test: npm ci in tests/node failed" >&2
fi
ctest --test-dir build --output-on-failure -j "$(nproc)" "$@"
