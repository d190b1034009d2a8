#!/bin/bash
# Takes docs/qvdmp-window.png: the main window with its Debug menu open, as a
# private Xvfb server shows it (no window manager, so no title bar).
#   docs/make-window-picture.sh [BUILD_DIR]     needs: xvfb imagemagick
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
display=:57
while [ -e "/tmp/.X${display#:}-lock" ]; do display=:$(( ${display#:} + 1 )); done

Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
runtime=$(mktemp -d)
trap 'kill "$xvfb" 2>/dev/null; rm -rf "$runtime"' EXIT
sleep 1.5

DISPLAY=$display QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$runtime ASAN_OPTIONS=detect_leaks=0 \
    "$build/tests/driveagent/driveagent_screenshot" --hold 5000 &
window=$!
sleep 3
DISPLAY=$display import -window root -crop 640x400+0+0 +repage docs/qvdmp-window.png
wait "$window"
echo "wrote docs/qvdmp-window.png"
