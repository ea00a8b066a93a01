#!/usr/bin/env bash
# Sets up, builds and runs every test, then the fuzz regression (each fuzz
# target once over its seeds and saved reproducers, in build-fuzz/).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh
status=0
ctest --test-dir build --output-on-failure -j "$(nproc)" "$@" || status=$?
./scripts/fuzz.sh || status=$?
exit "$status"
