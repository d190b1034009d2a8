#!/usr/bin/env bash
# Cross-builds the Windows programs and their tests (scripts/build-windows.sh)
# and runs them under Wine: the unit tests through ctest (the toolchain's
# CMAKE_CROSSCOMPILING_EMULATOR) and the service under Wine's service control
# manager, and the request table of the Linux build's tests against
# qvalbservice.exe -debug when a Linux build folder is given, and the Remote
# Desktop client's addin against qvdmp.exe with its installer. Wine runs in a
# private prefix with one wineserver kept running.
#
#   [QV_LINUX_BUILD_DIR=build-ci] scripts/test-windows.sh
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

echo "== the programs import only Windows' own DLLs (no MinGW runtime DLL: libstdc++, libgcc, libwinpthread)"
for exe in "$build/lbagent/qvalbservice.exe" "$build/driveagent/qvdmp.exe" "$build/tools/qvalb-client.exe"; do
  dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | awk '/DLL Name:/ {printf "%s ", $3}')
  case " $dlls" in *" lib"*) echo "FAIL $exe imports $dlls"; exit 1 ;; esac
  echo "ok   $exe: $dlls"
done

echo "== unit tests under Wine"
ctest --test-dir "$build" --output-on-failure --timeout 120 -j2

echo "== the service under Wine's service control manager"
QV_AGENT_EXE="$root/$build/lbagent/qvalbservice.exe" QV_CLIENT_EXE="$root/$build/tools/qvalb-client.exe" \
  bash tests/lbagent/program/scm-cycle.sh

echo "== the request table against qvalbservice.exe -debug, from Linux over 127.0.0.1"
if [ -n "${QV_LINUX_BUILD_DIR:-}" ]; then
  cmake --build "$QV_LINUX_BUILD_DIR" --target lbagent_request_table_tests qvalbservice >/dev/null
  # The agent's output goes to files of the test: no Wine process can hold a pipe of this script.
  QV_AGENT_COMMAND="wine $root/$build/lbagent/qvalbservice.exe" \
    timeout -k 10 300 "$QV_LINUX_BUILD_DIR/tests/lbagent/lbagent_request_table_tests" </dev/null
else
  echo "skip: no Linux build folder given (QV_LINUX_BUILD_DIR) holding the request table's test program"
fi

echo "== the drive agent under Wine and Xvfb, driven by its peer over the loopback test channel"
QV_AGENT_EXE="$root/$build/driveagent/qvdmp.exe" QV_PEER_EXE="$root/$build/tools/qvdmp-peer.exe" \
  QV_AGENT_TESTS_EXE="$root/$build/tests/driveagent/driveagent_tests.exe" bash tests/driveagent/win32/agent-under-wine.sh

echo "== the Remote Desktop client's addin: the test host against qvdmp.exe, and the installer"
QV_ADDIN_DLL="$root/$build/client/qvdmp-client.dll" QV_ADDIN_HOST_EXE="$root/$build/tests/client/qvdmp-client-host.exe" \
  QV_AGENT_EXE="$root/$build/driveagent/qvdmp.exe" QV_SETUP_EXE="$root/$build/client/qvdmp-client-setup.exe" \
  bash tests/client/win32/client-under-wine.sh
