#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Safe to run again:
# it only calls apt-get when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ccache
  libcurl4-openssl-dev libcpp-httplib-dev libmicrohttpd-dev nlohmann-json3-dev libzip-dev zlib1g-dev
  libre2-dev libtomlplusplus-dev libssl-dev libpugixml-dev libpng-dev libdeflate-dev libstb-dev libfmt-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  xvfb xauth xdotool imagemagick openbox x11-utils
  libgtest-dev libgmock-dev libbenchmark-dev aria2 clang-format clang-tidy-19
  openjdk-17-jdk-headless
  chromium nodejs npm xdg-utils
  fonts-noto-cjk python3-pil
  clang-19 libfuzzer-19-dev libclang-rt-19-dev llvm-19
  dpkg-dev file desktop-file-utils appstream lintian mmdebstrap weston dbus
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# A machine may carry its own node/npm outside Debian's packages; that is fine.
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  filtered=()
  for p in "${missing[@]}"; do
    [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p")
  done
  missing=("${filtered[@]}")
fi
if ! command -v javac >/dev/null 2>&1; then
  missing+=(openjdk-17-jdk-headless)
fi

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
