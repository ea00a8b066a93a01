#!/usr/bin/env bash
# Builds the Debian package into build-package/ and checks it:
# desktop-file-validate, appstreamcli (without the network) and lintian must
# report no errors. Prints the package's path on its last line.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

# Debian's own hardening flags (stack protector, fortified functions, read-only
# relocations bound at start).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF >/dev/null
cmake --build build-package
rm -f build-package/quillaven_*.deb
(cd build-package && cpack -G DEB >/dev/null)
deb=$(ls build-package/quillaven_*.deb)

desktop-file-validate packaging/linux/org.quillaven.Quillaven.desktop
appstreamcli validate --no-net --explain packaging/linux/org.quillaven.Quillaven.metainfo.xml >/dev/null
# Errors fail the build; warnings are printed for whoever reads along.
lintian --fail-on error "$deb" >&2
echo "$deb"
