#!/bin/sh
# Runs a command on a virtual X display of its own with a window manager, so
# the window tests see maximise, minimise and move drags handled as on a
# desktop. Xvfb picks a free display number itself (-displayfd), so tests run
# side by side, from several work trees too, never share or race for one.
# Usage: with_display.sh PROGRAM [ARGS...]
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'kill $wm $xvfb 2>/dev/null; rm -rf "$tmp"' EXIT INT TERM
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$tmp/display" >/dev/null 2>&1 &
xvfb=$!
i=0
while [ ! -s "$tmp/display" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
[ -s "$tmp/display" ] || { echo "with_display.sh: Xvfb did not start" >&2; exit 1; }
DISPLAY=:$(tr -d '\n' < "$tmp/display")
export DISPLAY
unset WAYLAND_DISPLAY
startwm() {
  openbox --config-file "$here/openbox-rc.xml" >>"$tmp/wm.log" 2>&1 &
  wm=$!
}
startwm
# The window manager must be up before the window maps, or requests such as
# iconify are lost; a busy machine can take a while to start it, and one that
# ended early is started again.
i=0
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; do
  if [ $i -ge 600 ]; then
    echo "with_display.sh: the window manager did not start" >&2
    cat "$tmp/wm.log" >&2
    exit 1
  fi
  kill -0 $wm 2>/dev/null || startwm
  sleep 0.1; i=$((i + 1))
done
"$@"
