# Sourced by the tests that run Windows programs under Wine: a fresh folder
# ($work), a private prefix in it with one wineserver kept running, and a
# private Xvfb display for the programs' windows. On exit the prefix's server
# (and so its programs), the display and the folder go.
work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
xvfb=""
end_wine_session() {
  wineserver -k 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap end_wine_session EXIT

# Starts the display and makes the prefix. Wine's own processes (services.exe,
# winedevice.exe...) start here, their output to /dev/null: started by a test
# they would hold its output pipe open.
start_wine_session() {
  local display=$((200 + RANDOM % 300))
  Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb=$!
  export DISPLAY=":$display"
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
  wine cmd /c exit >/dev/null 2>&1 || true
  wineserver -w   # the prefix is made; its first server has ended
  wineserver -p   # persistent: each program would otherwise pay the server's start
  wine cmd /c exit >/dev/null 2>&1 || true
}
