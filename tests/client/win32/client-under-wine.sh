#!/usr/bin/env bash
# qvdmp-client.dll under Wine, in a private prefix: its imports and exports;
# the test host (qvdmp-client-host.exe) playing the Remote Desktop client's
# side of the addin API and relaying its channel to qvdmp.exe's loopback test
# channel (QUORVANE_CHANNEL_TCP), with the shares configured in the registry
# for the RDP server ts1.corp.example (HKLM defaults for *.corp.example under
# HKCU values for ts1.corp.example) and their file server's credential stored
# with CredWriteW: the AddDevice frames equal to the FreeRDP addin's for the
# same shares (tests/fixtures/client/addin-frames.txt), the credential wiped
# from every released buffer and absent from the log, a reply logged per
# drive (Wine's WNet answers 1222, so the agent refuses each drive), a
# disconnect and a reconnect with a second handshake; a connection to a
# server no share names (ts1.corp.example.evil) gets no share and no
# password; then the installer's silent install and uninstall, for all users
# and for the current user.
#
# Every wait is bounded; every Wine program writes to a file, never to a
# pipe held here. Needs QV_ADDIN_DLL, QV_ADDIN_HOST_EXE, QV_AGENT_EXE and
# QV_SETUP_EXE.
set -uo pipefail
dll=${QV_ADDIN_DLL:?the path of qvdmp-client.dll}
host=${QV_ADDIN_HOST_EXE:?the path of qvdmp-client-host.exe}
agent=${QV_AGENT_EXE:?the path of qvdmp.exe}
setup=${QV_SETUP_EXE:?the path of qvdmp-client-setup.exe}
frames=$(cd "$(dirname "$0")/../../fixtures/client" && pwd)/addin-frames.txt
source "$(dirname "$0")/../../support/wine-session.sh"
failures=0
pass() { echo "ok   $1"; }
fail() { echo "FAIL $1"; failures=$((failures + 1)); }
check() {  # check WHAT NEEDLE FILE
  if grep -qF -- "$2" "$3"; then pass "$1"; else
    fail "$1: [$2] not in $3:"; sed 's/^/     /' "$3" | tail -n 40; fi
}

echo "== qvdmp-client.dll imports Windows' own DLLs only and exports VirtualChannelEntry alone"
dlls=$(x86_64-w64-mingw32-objdump -p "$dll" | awk '/DLL Name:/ {printf "%s ", $3}')
case " $dlls" in
  *" lib"*) fail "qvdmp-client.dll imports $dlls" ;;
  *) pass "imports: $dlls" ;;
esac
exports=$(x86_64-w64-mingw32-objdump -p "$dll" | awk '/\[Ordinal\/Name Pointer\] Table/ {t = 1; next} t && /^\t\[/ {print $NF} t && !/^\t\[/ {t = 0}' | tr '\n' ' ')
[ "$exports" = "VirtualChannelEntry " ] && pass "exports: $exports" || fail "exports: [$exports]"

start_wine_session

echo "== the test host and qvdmp.exe"
shares='Software\Quorvane\Velgrade Client\Shares'
password='Qv test pass 1'
{
  wine reg add 'HKCU\Software\Wine\AppDefaults\qvdmp.exe' /v Version /d nt40 /f
  wine reg add 'HKLM\System\CurrentControlSet\Control\ProductOptions' /v ProductSuite /t REG_MULTI_SZ /d 'Terminal Server' /f
  wine reg add 'HKLM\Software\Quorvane\Velgrade' /v Debug /t REG_DWORD /d 3 /f
  wine reg add 'HKLM\Software\Quorvane\Velgrade' /v 'Log to file' /t REG_DWORD /d 1 /f
  # The fixture's shares for ts1.corp.example: H:Home from the machine's *.corp.example, P+
  # from the user's ts1.corp.example over the machine's P, the machine's Q taken away by the
  # user, and a bad value of the user's left out with a line. Another server's share and a
  # value that names no server are never offered.
  wine reg add "HKLM\\$shares\\*.corp.example" /v 'H:Home' /d 'smb://fileserver/home' /f
  wine reg add "HKLM\\$shares\\*.corp.example" /v 'P' /d 'smb://fileserver/old' /f
  wine reg add "HKLM\\$shares\\*.corp.example" /v 'Q' /d 'smb://fileserver/q' /f
  wine reg add "HKCU\\$shares\\ts1.corp.example" /v 'p+' /d 'smb://fileserver/data' /f
  wine reg add "HKCU\\$shares\\ts1.corp.example" /v 'Q' /d '' /f
  wine reg add "HKCU\\$shares\\ts1.corp.example" /v 'R' /d 'ftp://fileserver/r' /f
  wine reg add "HKCU\\$shares\\ts2.corp.example" /v 'S' /d 'smb://fileserver/s' /f
  wine reg add "HKCU\\$shares" /v 'T' /d 'smb://fileserver/t' /f
} >"$work/reg.log" 2>&1

port=$((20000 + RANDOM % 20000))
export QUORVANE_CHANNEL_TCP=127.0.0.1:$port
timeout 90 wine "$host" "$(winepath -w "$dll")" "$(winepath -w "$frames")" ts1.corp.example ts1.corp.example.evil \
  fileserver alice "$password" >"$work/host.out" 2>&1 &
hostPid=$!
for _ in $(seq 200); do grep -q ":$(printf '%04X' "$port") " /proc/net/tcp 2>/dev/null && break; sleep 0.1; done
timeout 90 wine "$agent" /i >"$work/agent.out" 2>&1 &
agentPid=$!
wait "$hostPid"
echo "host exit $?" >>"$work/host.out"
sed 's/^/     /' "$work/host.out"
check "the test host's checks" "host exit 0" "$work/host.out"
[ "$(grep -c '^ok' "$work/host.out")" -ge 12 ] && pass "the test host ran its checks" || fail "the test host ran few checks"

log=$(find "$WINEPREFIX/drive_c/users" -path '*Quorvane/Velgrade Client/qvdmp-client.log' | head -n 1)
[ -n "$log" ] || { log=$work/no-log; : >"$log"; }
echo "   the DLL's log: ${log#"$WINEPREFIX"/}"
check "the user's bad value is left out with a line" \
  'HKCU\Software\Quorvane\Velgrade Client\Shares\ts1.corp.example value "R": the URI is not smb://server/share; left out' "$log"
check "a value that names no server is left out with a line" \
  'HKCU\Software\Quorvane\Velgrade Client\Shares value "T": names no RDP server; left out' "$log"
check "a server no share names: the channel is not used" \
  'RDP server "ts1.corp.example.evil": no shares are configured for it' "$log"
[ "$(grep -c 'RDP server "ts1.corp.example.evil"' "$log")" = 2 ] && pass "the other server: both connections logged" ||
  fail "the other server is not logged twice"
check "the handshake is logged" "agent version 1.0: asking for 2 drive(s)" "$log"
check "a line for H: (the agent refused it: Wine's 1222)" "H: not connected: the agent refused it (1)" "$log"
check "a line for P:" "P: not connected: the agent refused it (1)" "$log"
[ "$(grep -c 'H: not connected' "$log")" = 2 ] && pass "H: logged on both connections" || fail "H: not logged twice"
if grep -qF -- "$password" "$log" "$work/host.out" "$work/reg.log"; then fail "the password is in a log"; else
  pass "the password is in no log"; fi
wineserver -k 2>/dev/null
wait "$agentPid" 2>/dev/null
agentLog=$(find "$WINEPREFIX/drive_c" -name QVATDM.log | head -n 1)
[ -n "$agentLog" ] || { agentLog=$work/no-agent-log; : >"$agentLog"; }
check "the agent was asked for H: with the share of the machine's value" "addDevice : Home 1 smb://fileserver/home" "$agentLog"
check "the agent was asked for P: with the share of the user's value" "addDevice : data 2 smb://fileserver/data" "$agentLog"
check "the agent's answer: 1222" "Add device failed with ERROR_NO_NETWORK" "$agentLog"
check "the agent took the disconnect" "ServerChannel::Disconnect" "$agentLog"
check "the agent took the reconnect" "ServerChannel::Reconnect" "$agentLog"

echo "== the installer, silent"
wineserver -p
wine cmd /c exit >/dev/null 2>&1 || true
addins='HKLM\Software\Microsoft\Terminal Server Client\Default\AddIns\QVDMP'
installed="$WINEPREFIX/drive_c/Program Files/Quorvane/Velgrade Client"
timeout 60 wine "$setup" /S >"$work/setup.out" 2>&1
[ -f "$installed/qvdmp-client.dll" ] && cmp -s "$installed/qvdmp-client.dll" "$dll" && pass "the DLL is under Program Files" ||
  fail "no qvdmp-client.dll under Program Files"
[ -f "$installed/uninstall.exe" ] && pass "the uninstaller is beside it" || fail "no uninstall.exe"
wine reg query "$addins" /v Name >"$work/query.out" 2>&1
check "registered for all users (HKLM)" 'C:\Program Files\Quorvane\Velgrade Client\qvdmp-client.dll' "$work/query.out"
wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvane Velgrade Client' /v QuietUninstallString \
  >"$work/query.out" 2>&1
check "listed with a silent uninstall" 'uninstall.exe" /S' "$work/query.out"

timeout 60 wine "$setup" /S /CURRENTUSER >"$work/setup.out" 2>&1
wine reg query "${addins/HKLM/HKCU}" /v Name >"$work/query.out" 2>&1
check "registered for the current user (HKCU)" 'C:\Program Files\Quorvane\Velgrade Client\qvdmp-client.dll' "$work/query.out"

# The uninstaller runs a copy of itself from the temporary folder and ends at once: its end is waited for.
timeout 60 wine "$installed/uninstall.exe" /S >"$work/uninstall.out" 2>&1
for _ in $(seq 300); do [ -e "$installed" ] || break; sleep 0.1; done
[ ! -e "$installed" ] && pass "the uninstaller removes the folder" || fail "left behind: $(ls "$installed" 2>&1)"
for key in "$addins" "${addins/HKLM/HKCU}" 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvane Velgrade Client'; do
  if wine reg query "$key" >/dev/null 2>&1; then fail "left behind: $key"; else pass "removed: $key"; fi
done
wine reg query "HKCU\\$shares\\ts1.corp.example" /v 'p+' >"$work/query.out" 2>&1
check "the user's share settings stay" 'smb://fileserver/data' "$work/query.out"

[ "$failures" = 0 ] && echo "qvdmp-client.dll under Wine: all checks passed" || echo "qvdmp-client.dll under Wine: $failures failed"
exit $((failures > 0))
