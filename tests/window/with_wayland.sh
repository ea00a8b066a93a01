#!/bin/sh
# Runs a command on a Wayland compositor of its own: Debian's weston with its
# headless back end (no screen, no input devices), on a 1600x1000 output.
# Usage: with_wayland.sh PROGRAM [ARGS...]
tmp=$(mktemp -d)
chmod 700 "$tmp"
trap 'kill $weston 2>/dev/null; rm -rf "$tmp"' EXIT INT TERM
XDG_RUNTIME_DIR=$tmp
export XDG_RUNTIME_DIR
socket=wayland-qv
weston --backend=headless-backend.so --width=1600 --height=1000 --socket=$socket \
  --idle-time=0 --log="$tmp/weston.log" >/dev/null 2>&1 &
weston=$!
i=0
while [ ! -S "$tmp/$socket" ] && [ $i -lt 300 ]; do
  kill -0 $weston 2>/dev/null || break
  sleep 0.1; i=$((i + 1))
done
if [ ! -S "$tmp/$socket" ]; then
  echo "with_wayland.sh: weston did not start" >&2
  cat "$tmp/weston.log" >&2
  exit 1
fi
WAYLAND_DISPLAY=$socket
GDK_BACKEND=wayland
export WAYLAND_DISPLAY GDK_BACKEND
unset DISPLAY
"$@"
