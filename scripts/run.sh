#!/usr/bin/env bash
# Sets up, builds and starts the launcher.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh --target quillaven
exec ./build/quillaven "$@"
