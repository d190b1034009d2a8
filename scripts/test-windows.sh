#!/usr/bin/env bash
# Cross-builds the Windows programs and their tests (scripts/build-windows.sh)
# and runs them under Wine: the unit tests through ctest (the toolchain's
# CMAKE_CROSSCOMPILING_EMULATOR) and the service under Wine's service control
# manager. Wine runs in a private prefix with one wineserver kept running.
#
#   scripts/test-windows.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${QV_WINDOWS_BUILD_DIR:-build-windows}

scripts/build-windows.sh --tests >/dev/null

export WINEPREFIX=$root/$build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
rm -rf "$WINEPREFIX"
# Wine's own processes (services.exe, winedevice.exe...) start first, their
# output to /dev/null: started by a test they would hold its output pipe open.
wine cmd /c exit >/dev/null 2>&1 || true
wineserver -w   # the prefix is made; its first server has ended
wineserver -p   # persistent: each program would otherwise pay the server's start
wine cmd /c exit >/dev/null 2>&1 || true
cleanup() { wineserver -k 2>/dev/null || true; }   # this prefix's server only
trap cleanup EXIT

echo "== unit tests under Wine"
ctest --test-dir "$build" --output-on-failure --timeout 120 -j2

echo "== the service under Wine's service control manager"
QV_AGENT_EXE="$root/$build/lbagent/qvalbservice.exe" bash tests/lbagent/program/scm-cycle.sh

echo "== the drive agent under Wine and Xvfb, driven by its peer over the loopback test channel"
QV_AGENT_EXE="$root/$build/driveagent/qvdmp.exe" QV_PEER_EXE="$root/$build/tools/qvdmp-peer.exe" \
  QV_AGENT_TESTS_EXE="$root/$build/tests/driveagent/driveagent_tests.exe" bash tests/driveagent/win32/agent-under-wine.sh
