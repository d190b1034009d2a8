#!/usr/bin/env bash
# qvdmp.exe under Wine, in a private prefix on a private Xvfb display, driven
# by qvdmp-peer.exe over the loopback test channel (QUORVANE_CHANNEL_TCP):
# the InitMessage bytes; AddDevice for an unknown scheme (failure reply,
# warning event 0x80000006); AddDevice for an SMB share, which Wine's WNet
# refuses with 1222 (ERROR_NO_NETWORK, error event 0xC0000016), its password
# from a file only its owner may read (one that Everyone may read is refused
# before anything is sent); RemoveDevice
# of an unknown id (no reply, event 0x80000009); disconnect and reconnect
# through the named session events (a new InitMessage); and a second
# qvdmp.exe that finds the first one's window and ends.
#
# Wine has no terminal server: qvdmp.exe is told it runs on Windows NT 4.0
# (Wine's per-program version) of the Terminal Server product suite, which is
# what the agent's check reads there. Wine's ReportEventW is a stub that
# names each event it is given; those lines show the events.
#
# First, with a display at last, the main window's own tests (skipped by the
# ctest run, which has none) when QV_AGENT_TESTS_EXE names driveagent_tests.exe.
#
# Every wait is bounded; every Wine program writes to a file, never to a pipe
# held here. Needs QV_AGENT_EXE and QV_PEER_EXE.
set -uo pipefail
agent=${QV_AGENT_EXE:?the path of qvdmp.exe}
peer=${QV_PEER_EXE:?the path of qvdmp-peer.exe}
source "$(dirname "$0")/../../support/wine-session.sh"
failures=0
check() {  # check WHAT NEEDLE FILE
  if grep -qF -- "$2" "$3"; then echo "ok   $1"; else
    echo "FAIL $1: [$2] not in $3:"; sed 's/^/     /' "$3" | tail -n 40; failures=$((failures + 1)); fi
}

start_wine_session

if [ -n "${QV_AGENT_TESTS_EXE:-}" ]; then
  timeout 60 wine "$QV_AGENT_TESTS_EXE" --gtest_filter='WinFrameWindowTest.*' >"$work/window-tests.out" 2>&1
  check "the Win32 main window's tests" "[  PASSED  ] 1 test" "$work/window-tests.out"
  if grep -q "SKIPPED" "$work/window-tests.out"; then echo "FAIL the window tests were skipped"; failures=$((failures + 1)); fi
fi

{
  wine reg add 'HKCU\Software\Wine\AppDefaults\qvdmp.exe' /v Version /d nt40 /f
  wine reg add 'HKLM\System\CurrentControlSet\Control\ProductOptions' /v ProductSuite /t REG_MULTI_SZ /d 'Terminal Server' /f
  wine reg add 'HKLM\Software\Quorvane\Velgrade' /v Debug /t REG_DWORD /d 3 /f
  wine reg add 'HKLM\Software\Quorvane\Velgrade' /v 'Log to file' /t REG_DWORD /d 1 /f
} >"$work/reg.log" 2>&1

# Wine gives a file of mode 0644 an access list that lets Everyone (S-1-1-0) read it.
password='Qv test pass 1'
(umask 077 && printf '%s\n' "$password" >"$work/password")
printf '%s\n' "$password" >"$work/shared-password" && chmod 644 "$work/shared-password"
timeout 60 wine "$peer" --socket 127.0.0.1:1 add id=1 uri=smb://fileserver/home user=alice \
  "password-file=$(winepath -w "$work/shared-password")" >"$work/shared.out" 2>&1
echo "peer exit $?" >>"$work/shared.out"
check "a password file Everyone may read is refused" "is refused: its access list lets S-1-1-0 read it" "$work/shared.out"
check "... before the channel is opened" "peer exit 2" "$work/shared.out"

port=$((20000 + RANDOM % 20000))
export QUORVANE_CHANNEL_TCP=127.0.0.1:$port
timeout 60 wine "$peer" --accept-timeout 20000 --reply-timeout 3000 \
  init 1.0 \
  add id=1 uri=ftp://fileserver/pub name=F display=Pub \
  add id=2 uri=smb://fileserver/home name=H display=Home user=alice "password-file=$(winepath -w "$work/password")" \
  remove id=9 \
  disconnect sleep 500 reconnect init 1.0 \
  remove id=2 >"$work/peer.out" 2>&1 &
peerPid=$!
for _ in $(seq 100); do grep -q ":$(printf '%04X' "$port") " /proc/net/tcp 2>/dev/null && break; sleep 0.1; done

WINEDEBUG=-all,fixme+advapi timeout 60 wine "$agent" /i >"$work/agent.out" 2>&1 &
agentPid=$!
wait "$peerPid"
echo "peer exit $?" >>"$work/peer.out"

check "InitMessage: 01 00 01 00 04 00 73 6D 62 00 01 00 00" "InitMessage version=1.0 entries=1 smb=00" "$work/peer.out"
check "unknown scheme: failure reply" 'AddDeviceReply id=1 length=16 result=1 localName="" flag=0 value=0' "$work/peer.out"
check "SMB share: Wine's WNet refuses, failure reply" 'AddDeviceReply id=2 length=16 result=1 localName="" flag=0 value=0' "$work/peer.out"
check "disconnect signalled" "signalled disconnect" "$work/peer.out"
check "reconnect: a second InitMessage" "signalled reconnect" "$work/peer.out"
[ "$(grep -c 'InitMessage version=1.0 entries=1 smb=00' "$work/peer.out")" = 2 ] && echo "ok   two InitMessages" ||
  { echo "FAIL two InitMessages"; failures=$((failures + 1)); }
check "unknown ids get no reply" "no reply" "$work/peer.out"
check "the peer's steps all ran" "peer exit 0" "$work/peer.out"

# The second agent finds the first one's window, asks it to show itself and ends.
start=$SECONDS
timeout 30 wine "$agent" /i >"$work/second.out" 2>&1
second=$?
if [ "$second" = 0 ] && [ $((SECONDS - start)) -lt 30 ]; then echo "ok   a second qvdmp.exe ends at once"; else
  echo "FAIL a second qvdmp.exe: exit $second after $((SECONDS - start)) s"; failures=$((failures + 1)); fi
if kill -0 "$agentPid" 2>/dev/null; then echo "ok   the first one still runs"; else
  echo "FAIL the first qvdmp.exe has ended"; failures=$((failures + 1)); fi
wineserver -k 2>/dev/null
wait "$agentPid" 2>/dev/null

log=$(find "$WINEPREFIX/drive_c" -name QVATDM.log | head -n 1)
[ -n "$log" ] || { log=$work/no-log; : >"$log"; }
check "the log file is in the user's temporary folder" "Created server channel" "$log"
check "unknown scheme traced" "Failed to find service provider for add device" "$log"
check "unknown scheme: warning event 0x80000006" "0x80000006" "$work/agent.out"
check "1222 traced by name" "Add device failed with ERROR_NO_NETWORK" "$log"
check "1222: error event 0xC0000016" "0xc0000016" "$work/agent.out"
check "unknown id traced" "Failed to find service provider for remove device" "$log"
check "unknown id: warning event 0x80000009" "0x80000009" "$work/agent.out"
check "disconnect event taken" "ServerChannel::Disconnect" "$log"
check "reconnect event taken" "ServerChannel::Reconnect" "$log"
check "the session events' names" 'Global\QVDMP-' "$log"
if grep -qF -- "$password" "$log" "$work/agent.out" "$work/peer.out"; then echo "FAIL the password is in a log"
  failures=$((failures + 1)); else echo "ok   the password is in no log"; fi

[ "$failures" = 0 ] && echo "qvdmp.exe under Wine: all checks passed" || echo "qvdmp.exe under Wine: $failures failed"
exit $((failures > 0))
