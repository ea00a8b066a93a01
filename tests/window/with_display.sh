#!/bin/sh
# Runs a command on a virtual X display with a window manager, so the window
# tests see maximise, minimise and move drags handled as on a desktop.
# Usage: with_display.sh PROGRAM [ARGS...]
here=$(dirname "$0")
exec xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" \
  sh -c 'openbox --config-file "$0/openbox-rc.xml" >/dev/null 2>&1 & wm=$!
         for i in 1 2 3 4 5 6 7 8 9 10; do
           xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
           sleep 0.2
         done
         "$@"; rc=$?
         kill $wm 2>/dev/null
         exit $rc' "$here" "$@"
