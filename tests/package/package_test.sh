#!/usr/bin/env bash
# Builds the package (scripts/package.sh), makes a clean Debian 12 root with
# mmdebstrap from Debian's packages only, installs the package there with
# apt-get, starts `quillaven --headless` in it and fetches the page, then
# purges the package and compares the root's files with those before the
# install. The libraries it pulls in are apt's to keep or remove, so "before"
# is taken with them in place: the package is installed and purged once first. Skips (77) when not root or when Debian's packages cannot be reached.
set -euo pipefail
cd "$(dirname "$0")/../.."

skip() { echo "package test skipped: $*"; exit 77; }
((EUID == 0)) || skip "making and entering a root folder needs root"
command -v mmdebstrap >/dev/null || skip "mmdebstrap is not installed"

deb=$(./scripts/package.sh | tail -n 1)
[[ -f $deb ]] || { echo "package test: scripts/package.sh made no package" >&2; exit 1; }

work=$(mktemp -d /var/tmp/qv-package-test.XXXXXX)
root=$work/root
service=
cleanup() {
  [[ -n $service ]] && kill "$service" 2>/dev/null && wait "$service" 2>/dev/null
  umount -l "$root/proc" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
[[ -n ${QV_KEEP_PACKAGE_ROOT:-} ]] && trap - EXIT

# The host's own Debian sources (a mirror or a snapshot it is set up for).
sources=/etc/apt/sources.list.d/debian.sources
[[ -f $sources ]] || sources=http://deb.debian.org/debian
if ! mmdebstrap --quiet --mode=root --variant=apt --include=ca-certificates bookworm "$root" \
    "$sources" >"$work/mmdebstrap.log" 2>&1; then
  tail -n 20 "$work/mmdebstrap.log"
  skip "mmdebstrap could not make a Debian 12 root from Debian's packages"
fi

in_root() { chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin "$@"; }
# Every file of the root but apt's and dpkg's own records, caches and logs,
# the player's data (the launcher's data folder and what holds it, the game
# folder, the sealing key) and the scratch folders.
files() {
  (cd "$root" && find . -xdev \( -path ./proc -o -path ./tmp -o -path ./var/tmp -o \
    -path ./var/cache -o -path ./var/lib/apt -o -path ./var/lib/dpkg -o -path ./var/log -o \
    -path ./root/.local -o -path ./root/.minecraft -o -path ./root/.config \) \
    -prune -o -print | sort)
}
cp "$deb" "$root/tmp/"
# mmdebstrap leaves no package lists behind.
in_root apt-get update -q >"$work/update.log" 2>&1 ||
  { tail -n 20 "$work/update.log"; skip "apt-get update in the new root failed"; }
install() {
  in_root apt-get install -y -q "/tmp/$(basename "$deb")" >"$work/install.log" 2>&1 ||
    { tail -n 30 "$work/install.log"; echo "package test: apt-get install failed" >&2; exit 1; }
}
purge() {
  in_root apt-get purge -y -q quillaven >"$work/purge.log" 2>&1 ||
    { tail -n 30 "$work/purge.log"; echo "package test: apt-get purge failed" >&2; exit 1; }
}
install
purge
files >"$work/before"
install
for f in /usr/bin/quillaven /usr/share/applications/org.quillaven.Quillaven.desktop \
    /usr/share/metainfo/org.quillaven.Quillaven.metainfo.xml \
    /usr/share/icons/hicolor/512x512/apps/org.quillaven.Quillaven.png \
    /usr/share/man/man6/quillaven.6.gz; do
  [[ -e $root$f ]] || { echo "package test: $f is not installed" >&2; exit 1; }
done

# The service in the new root answers with its page. The root shares this
# machine's network, so the page is fetched from here.
mount -t proc proc "$root/proc"
chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/bin:/bin /usr/bin/quillaven --headless \
  >"$work/out" 2>"$work/err" &
service=$!
url=
for _ in $(seq 1 300); do
  url=$(grep -m1 -o 'http://127\.0\.0\.1:[0-9]*/#[0-9a-f]*' "$work/out" || true)
  [[ -n $url ]] && break
  kill -0 "$service" 2>/dev/null || break
  sleep 0.1
done
[[ -n $url ]] || { cat "$work/err"; echo "package test: the launcher printed no address" >&2; exit 1; }
page=$(curl -fsS "${url%%#*}")
grep -q '雀岚' <<<"$page" || { echo "package test: the page is not the launcher's" >&2; exit 1; }
kill "$service"
wait "$service" 2>/dev/null || true
service=
umount "$root/proc"
[[ -d $root/root/.local/share/Quillaven ]] ||
  { echo "package test: the launcher made no data folder" >&2; exit 1; }

purge
files >"$work/after"
if ! diff -u "$work/before" "$work/after"; then
  echo "package test: purging the package left the files above behind" >&2
  exit 1
fi
echo "package test: installed, served the page, purged without a trace ($(basename "$deb"))"
