#!/usr/bin/env bash
# The Windows build: cross-builds everything below the window with Debian's
# mingw-w64 into build-windows/ and runs its tests under wine (a private
# prefix in build-windows/wineprefix). When the toolchain or wine cannot be
# installed it says so and ends with status 0, so the rest of the test
# command still counts. Arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "windows: cross-build with mingw-w64, tests under wine" >&2

skip() {
  echo "windows: skipped: $*" >&2
  exit 0
}

# unicode-data and python3 make RE2's tables; autoconf tools build libmicrohttpd.
packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64
  dpkg-dev unicode-data python3 perl make)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "windows: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  { apt-get update -qq && apt-get install -y -qq --no-install-recommends "${missing[@]}"; } \
    >/dev/null 2>&1 || skip "cannot install ${missing[*]}"
fi

# The libraries are built from Debian's source packages: the deb-src lines of
# the machine's own archive, added once.
if [[ -z "$(apt-cache showsrc --only-source curl 2>/dev/null)" ]]; then
  sources=/etc/apt/sources.list.d/debian.sources
  list=/etc/apt/sources.list.d/quillaven-deb-src.sources
  if [[ -f $sources ]]; then
    sed 's/^Types: deb$/Types: deb-src/' "$sources" >"$list"
  else
    grep -h '^deb ' /etc/apt/sources.list 2>/dev/null | sed 's/^deb /deb-src /' \
      >/etc/apt/sources.list.d/quillaven-deb-src.list
  fi
  apt-get update -qq >/dev/null 2>&1 || skip "apt-get update failed"
  [[ -n "$(apt-cache showsrc --only-source curl 2>/dev/null)" ]] ||
    skip "no Debian source packages reachable (deb-src)"
fi

build=build-windows
mkdir -p "$build"
start=$(date +%s)
prefixes=$(./scripts/windows_third_party.sh cmake/mingw-w64.cmake | paste -sd ';')
echo "windows: third-party libraries ready in $(($(date +%s) - start)) s" >&2
# The cache lives outside the clone; the build folder points at it.
ln -sfn "${QV_WINDOWS_CACHE:-/var/cache/quillaven-windows}" "$build/third_party"

# A private wine prefix, made once; later runs reuse it. Its server and
# services are started here with their output closed: started by the first
# test (or test discovery, during the build) they would inherit its pipes
# and keep ctest waiting for them.
export WINEPREFIX=$PWD/$build/wineprefix WINEDEBUG=-all
# Each wine step and each test is bounded in time (the tests by ctest, at
# their TIMEOUT property), so a wine that hangs ends the run, not CI.
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
  echo "windows: making the wine prefix" >&2
  timeout 300 wine wineboot --init </dev/null >/dev/null 2>&1 || skip "wine cannot make its prefix"
fi
# The server stays until this script ends (a build longer than its idle time
# would otherwise see it go, and the next test start it anew with its pipes).
wineserver -p </dev/null >/dev/null 2>&1 || true
trap 'wineserver -k 2>/dev/null || true' EXIT
timeout 300 wine wineboot </dev/null >/dev/null 2>&1 || skip "wine cannot start its prefix"

cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DQV_WINDOWS_PREFIXES="$prefixes" >/dev/null
cmake --build "$build" -j "${QV_JOBS:-3}"

start=$(date +%s)
status=0
ctest --test-dir "$build" --output-on-failure -j "${QV_JOBS:-3}" --timeout 120 "$@" || status=$?
echo "windows: tests under wine took $(($(date +%s) - start)) s" >&2
# The Windows launcher headless under wine, driven by the Linux build's test
# against the Linux fakes (skipped when the Linux build has not made it).
if [[ -x build/tests/e2e/wine_headless_e2e_test ]]; then
  QV_WINDOWS_BUILD=$PWD/$build timeout 300 build/tests/e2e/wine_headless_e2e_test || status=$?
else
  echo "windows: build/ has no wine_headless_e2e_test (build the Linux tree first)" >&2
fi
exit "$status"
