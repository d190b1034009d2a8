#!/bin/bash
# Takes docs/qvdmp-win32.png: the Win32 main window of qvdmp.exe with its
# Debug menu open, under Wine on a private Xvfb server (no window manager, so
# no title bar), in a private Wine prefix.
#   docs/make-win32-window-picture.sh [BUILD_DIR]    needs: wine xvfb imagemagick
#   (BUILD_DIR: a Windows build with tests, scripts/build-windows.sh --tests)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-windows}
display=:157
while [ -e "/tmp/.X${display#:}-lock" ]; do display=:$(( ${display#:} + 1 )); done

Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
prefix=$(mktemp -d)
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=$display
trap 'wineserver -k 2>/dev/null; kill "$xvfb" 2>/dev/null; rm -rf "$prefix"' EXIT
sleep 1.5
wine cmd /c exit >/dev/null 2>&1 || true

timeout 60 wine "$build/tests/driveagent/driveagent_window_picture.exe" 6000 >"$prefix/picture.log" 2>&1 &
window=$!
sleep 4
import -window root -crop 640x400+0+0 +repage docs/qvdmp-win32.png
wait "$window" || true
echo "wrote docs/qvdmp-win32.png"
