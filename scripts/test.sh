#!/usr/bin/env bash
# Sets up, checks the formatting and the layers, builds and runs every test,
# then the fuzz regression (each fuzz target once over its seeds and saved
# reproducers, in build-fuzz/), then the Windows build's tests under wine
# (scripts/windows.sh; QV_WINDOWS=0 leaves it out). Then it runs the tests of
# every subsystem again built with AddressSanitizer and
# UndefinedBehaviorSanitizer (build-asan/; not the end-to-end, page and window
# tests, which drive the launcher binary), and the same tests with
# ThreadSanitizer (build-tsan/); QV_SANITIZERS=0 leaves both out. Arguments go
# to the first ctest run.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/check_format.sh
./scripts/check_layers.sh
./scripts/build.sh
# The naming rule (docs/naming.md) reads the build's compile commands.
./scripts/check_names.sh
# Independent peers under Node.js (NBT, the server status protocol); the tests
# that need them skip with the reason when this fails.
if [[ ! -d tests/node/node_modules ]] && command -v npm >/dev/null 2>&1; then
  (cd tests/node && npm ci --no-audit --no-fund --loglevel=error) || echo "test: npm ci in tests/node failed" >&2
fi
status=0
# Every test runs once: a test that fails only sometimes is a fault to mend.
ctest --test-dir build --output-on-failure -j "$(nproc)" "$@" || status=$?
./scripts/fuzz.sh || status=$?
# The Windows build, cross-built with mingw-w64 and tested under wine (it
# skips with a note where the toolchain or wine cannot be installed);
# QV_WINDOWS=0 leaves it out.
if [[ "${QV_WINDOWS:-1}" != 0 ]]; then
  ./scripts/windows.sh || status=$?
fi

[[ "${QV_SANITIZERS:-1}" != 0 ]] || exit "$status"

# sanitized <build folder> <sanitizers> <test folders>
# Only the test binaries are built (no launcher, window or benchmarks), at -O1
# with debug information: the reports carry lines, and instrumented code at
# -O2 costs about twice the compile time (the cold ASan build dominates CI).
sanitized() {
  local dir=$1 sanitize=$2 folders=$3
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_SANITIZE="$sanitize" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" \
    -DQV_BUILD_BENCH=OFF -DQV_TEST_FOLDERS="$folders" >/dev/null
  cmake --build "$dir" --target qv_tests
  ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" -L "${folders//;/|}"
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/sanitizers/tsan.supp
subsystems="core;files;gamedata;install;java;launch;media;platform;accounts;service;downloads;entry"
subsystems+=";loaders;content;worlds;servers;skins"
sanitized build-asan address,undefined "$subsystems" || status=$?
sanitized build-tsan thread "$subsystems" || status=$?
exit "$status"
