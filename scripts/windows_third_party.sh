#!/usr/bin/env bash
# Builds the third-party libraries of the Windows build once, from Debian's
# own source packages, with the same mingw-w64 toolchain as the launcher.
#
# Each library is installed into <cache>/<name>-<Debian version>/ (cache:
# $QV_WINDOWS_CACHE, default /var/cache/quillaven-windows, outside the clone
# so CI reruns and several work trees share it); a new Debian version or a new
# compiler builds anew. Prints the install folders, one a line, on standard
# output; everything else goes to standard error.
#
# usage: windows_third_party.sh <toolchain file>
set -euo pipefail

toolchain=$(realpath "$1")
cache=${QV_WINDOWS_CACHE:-/var/cache/quillaven-windows}
jobs=${QV_JOBS:-3}
host=x86_64-w64-mingw32
compiler=$($host-g++-posix -dumpfullversion -dumpversion 2>/dev/null || $host-g++-posix -dumpversion)
mkdir -p "$cache/src" "$cache/work"

log() { echo "windows: $*" >&2; }

# The candidate version of a source package (the deb-src lines are set up by
# windows.sh); works offline from the local package lists.
source_version() {
  apt-cache showsrc --only-source "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -V | tail -n 1
}

# Unpacks a source package with its Debian patches applied into $2.
unpack() {
  local pkg=$1 version=$2 dir=$3
  local dsc="$cache/src/${pkg}_${version#*:}.dsc"
  if [[ ! -f "$dsc" ]]; then
    (cd "$cache/src" && apt-get source -qq --download-only "$pkg=$version" >/dev/null 2>&1) ||
      { log "apt-get source $pkg=$version failed"; return 1; }
  fi
  rm -rf "$dir"
  dpkg-source --no-check -x "$dsc" "$dir" >/dev/null
}

cmake_lib() {
  local src=$1 prefix=$2
  shift 2
  cmake -S "$src" -B "$src/_build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_INSTALL_LIBDIR=lib -Wno-dev "$@" >/dev/null
  cmake --build "$src/_build" -j "$jobs" >/dev/null
  cmake --install "$src/_build" >/dev/null
}

build_fmtlib() { cmake_lib "$1" "$2" -DFMT_TEST=OFF -DFMT_DOC=OFF; }

build_pugixml() { cmake_lib "$1" "$2" -DPUGIXML_BUILD_TESTS=OFF; }

build_libpng1.6() {
  cmake_lib "$1" "$2" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
    -Dld-version-script=OFF
}

build_re2() {
  # The Debian source leaves out the generated Unicode tables; they are made
  # from the machine's unicode-data, as the Debian build does.
  make -C "$1" REBUILD_TABLES=1 re2/perl_groups.cc re2/unicode_casefold.cc re2/unicode_groups.cc \
    >/dev/null
  cmake_lib "$1" "$2" -DRE2_BUILD_TESTING=OFF
  # The CMake build installs no pkg-config file; the launcher's build asks for one.
  mkdir -p "$2/lib/pkgconfig"
  cat >"$2/lib/pkgconfig/re2.pc" <<EOF
prefix=$2
Name: re2
Description: RE2 regular expressions
Version: $3
Cflags: -I\${prefix}/include
Libs: -L\${prefix}/lib -lre2
EOF
}

build_libzip() {
  cmake_lib "$1" "$2" -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF \
    -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=ON -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
  # A static libzip must be declared so to its users (or its header asks for
  # the DLL's import symbols), and it needs zlib and the system's crypto.
  sed -i -e 's/^Cflags: \(.*\)$/Cflags: \1 -DZIP_STATIC/' \
    -e 's/^Libs: \(.*\)$/Libs: \1 -lz -lbcrypt -ladvapi32/' "$2/lib/pkgconfig/libzip.pc"
}

build_libdeflate() {
  local cc=$host-gcc-posix
  make -C "$1" -j "$jobs" CC="$cc" AR="$host-gcc-ar-posix" libdeflatestatic.lib >/dev/null
  mkdir -p "$2/lib/pkgconfig" "$2/include"
  install -m644 "$1/libdeflatestatic.lib" "$2/lib/libdeflate.a"
  install -m644 "$1/libdeflate.h" "$2/include/"
  cat >"$2/lib/pkgconfig/libdeflate.pc" <<EOF
prefix=$2
Name: libdeflate
Description: DEFLATE, zlib and gzip compression and decompression
Version: $3
Cflags: -I\${prefix}/include
Libs: -L\${prefix}/lib -ldeflate
EOF
}

# libcurl over the system's TLS (Schannel) and certificate store: no OpenSSL
# and no CA bundle to ship.
build_curl() {
  cmake_lib "$1" "$2" -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DBUILD_CURL_EXE=OFF \
    -DBUILD_TESTING=OFF -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF -DCURL_ZLIB=ON \
    -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DCURL_DISABLE_LDAP=ON \
    -DENABLE_UNIX_SOCKETS=OFF -DHTTP_ONLY=ON -DCURL_CA_PATH=none -DCURL_CA_BUNDLE=none \
    -DZLIB_LIBRARY=/usr/$host/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$host/include
}

build_libmicrohttpd() {
  (cd "$1" && ./configure --host=$host CC=$host-gcc-posix --prefix="$2" --disable-shared \
    --enable-static --disable-doc --disable-examples --disable-curl --disable-https \
    --without-gnutls >/dev/null && make -j "$jobs" >/dev/null && make install >/dev/null)
}

build_googletest() {
  cmake_lib "$1" "$2" -Dgtest_disable_pthreads=OFF -DINSTALL_GTEST=ON -DBUILD_GMOCK=ON
}

build_benchmark() {
  # Debian's patch takes the version from the build, not from git.
  cmake_lib "$1" "$2" -DGIT_VERSION="$3" -DBENCHMARK_ENABLE_TESTING=OFF -DBENCHMARK_ENABLE_GTEST_TESTS=OFF \
    -DBENCHMARK_ENABLE_WERROR=OFF -DBENCHMARK_ENABLE_INSTALL=ON
}

# The header-only libraries are taken as they are from their Debian packages.
build_nlohmann-json3() {
  cmake_lib "$1" "$2" -DJSON_BuildTests=OFF -DJSON_Install=ON
}

build_cpp-httplib() {
  mkdir -p "$2/include" "$2/lib/pkgconfig"
  install -m644 "$1/httplib.h" "$2/include/"
  cat >"$2/lib/pkgconfig/cpp-httplib.pc" <<EOF
prefix=$2
Name: cpp-httplib
Description: A C++ header-only HTTP/HTTPS server and client library
Version: $3
Cflags: -I\${prefix}/include
Libs: -lws2_32 -lcrypt32
EOF
}

# Header-only here (its default); the Debian package also builds a library.
build_tomlplusplus() {
  mkdir -p "$2/include" "$2/lib/pkgconfig"
  cp -r "$1/include/toml++" "$2/include/"
  cat >"$2/lib/pkgconfig/tomlplusplus.pc" <<EOF
prefix=$2
Name: tomlplusplus
Description: TOML config parser and serializer for C++
Version: $3
Cflags: -I\${prefix}/include -DTOML_HEADER_ONLY=1
Libs:
EOF
}

build_libstb() {
  mkdir -p "$2/include/stb"
  install -m644 "$1"/stb_*.h "$2/include/stb/"
}

# Source package names, in build order (zlib is libz-mingw-w64-dev).
packages=(fmtlib pugixml libpng1.6 re2 libzip libdeflate curl libmicrohttpd googletest
  benchmark nlohmann-json3 cpp-httplib tomlplusplus libstb)
export QV_WINDOWS_PREFIXES=""
for pkg in "${packages[@]}"; do
  version=$(source_version "$pkg")
  if [[ -z "$version" ]]; then
    log "no source package $pkg (is the deb-src line there?)"
    exit 1
  fi
  key="${version#*:}"
  prefix="$cache/$pkg-$key"
  stamp="$prefix/.built-with"
  if [[ ! -f "$stamp" || "$(cat "$stamp")" != "$compiler" ]]; then
    log "building $pkg $key (-j$jobs)"
    start=$(date +%s)
    work="$cache/work/$pkg-$key"
    unpack "$pkg" "$version" "$work"
    rm -rf "$prefix"
    "build_$pkg" "$work" "$prefix" "${key%%[-+]*}"
    echo "$compiler" >"$stamp"
    rm -rf "$work"
    log "built $pkg in $(($(date +%s) - start)) s"
  fi
  QV_WINDOWS_PREFIXES+="${QV_WINDOWS_PREFIXES:+;}$prefix"
  echo "$prefix"
done
