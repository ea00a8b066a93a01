#!/usr/bin/env bash
# Sets up, checks the formatting, builds and runs every test, then the fuzz
# regression (each fuzz target once over its seeds and saved reproducers, in
# build-fuzz/). With QV_SANITIZERS=1 it then runs the unit and service tests
# again built with AddressSanitizer and UndefinedBehaviorSanitizer
# (RelWithDebInfo, so the reports carry lines), and the service and download
# tests with ThreadSanitizer. Arguments go to the first ctest run.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/check_format.sh
./scripts/build.sh
# Independent peers under Node.js (NBT, the server status protocol); the tests
# that need them skip with the reason when this fails.
if [[ ! -d tests/node/node_modules ]] && command -v npm >/dev/null 2>&1; then
  (cd tests/node && npm ci --no-audit --no-fund --loglevel=error) || echo "test: npm ci in tests/node failed" >&2
fi
status=0
# FIXME: a failed test gets one more run: some browser and window tests still
# race against the page's own refreshes on a busy machine.
ctest --test-dir build --output-on-failure -j "$(nproc)" --repeat until-pass:2 "$@" || status=$?
./scripts/fuzz.sh || status=$?

# FIXME: not yet on by default: the sanitizer builds still need a whole
# measured run on an idle CI machine (time and findings) before CI can rely on
# them. Compiling alone costs about 2.8x the CPU of the plain build under
# ASan+UBSan and 1.3x under TSan (two sample files, 2026-12-15); the full
# builds could not finish on the shared machine that day.
[[ "${QV_SANITIZERS:-0}" == 1 ]] || exit "$status"

# sanitized <build folder> <sanitizers> <test folders>
sanitized() {
  local dir=$1 sanitize=$2 folders=$3
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_SANITIZE="$sanitize" \
    -DQV_BUILD_BENCH=OFF -DQV_TEST_FOLDERS="$folders" >/dev/null
  cmake --build "$dir"
  ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" -L "${folders//;/|}"
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
sanitized build-asan address,undefined "core;gamedata;install;java;launch;media;platform;system;accounts;service" || status=$?
sanitized build-tsan thread "service;downloads" || status=$?
exit "$status"
