#!/usr/bin/env bash
# qvalbservice.exe under Wine's service control manager: -install -port N
# creates the service and stores the port; the manager sees the status
# reports of a start and a stop in order; net start starts it and it answers
# on that port, to qvalb-client.exe too; net stop stops it; -remove removes
# it, and the program deletes nothing of the registry itself.
# Needs WINEPREFIX (with its wineserver running), QV_AGENT_EXE and
# QV_CLIENT_EXE; the status watcher is beside the tests' other programs.
# Every Wine program runs under a time limit with its input from /dev/null.
set -uo pipefail
exe=${QV_AGENT_EXE:?the path of qvalbservice.exe}
client=${QV_CLIENT_EXE:?the path of qvalb-client.exe}
watch=$(dirname "$(dirname "$exe")")/tests/lbagent/service-status-watch.exe
key='HKLM\System\CurrentControlSet\Services\qvalbService'
failures=0
check() {  # check WHAT EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then echo "ok   $1"; else echo "FAIL $1: expected [$2], got [$3]"; failures=$((failures + 1)); fi
}
contains() {  # contains WHAT NEEDLE HAYSTACK
  case "$3" in *"$2"*) echo "ok   $1" ;; *) echo "FAIL $1: [$2] not in [$3]"; failures=$((failures + 1)) ;; esac
}
run() { timeout -k 5 60 wine "$@" </dev/null 2>/dev/null | tr -d '\r'; }
state() { run sc query qvalbService | awk '/STATE/ {print $4}'; }
port=$((20000 + RANDOM % 20000))

check "install" "Quorvane Load Balancing Service installed." "$(run "$exe" -install -port "$port" -allow 127.0.0.1)"
contains "the port is stored" "$port" "$(run reg query "$key" /v port)"
contains "the allowed peers are stored" "127.0.0.1" "$(run reg query "$key" /v allow)"
source='HKLM\System\CurrentControlSet\Services\EventLog\Application\qvalbService'
contains "the event source is registered" "qvalbservice.exe" "$(run reg query "$source" /v EventMessageFile)"

# The statuses the manager notified through a start and a stop: state, check
# point, wait hint, exit code, controls accepted. A notification covers one
# change at a time, so a report may be missed, never reordered or altered;
# running and stopped are always seen.
expected=("2 1 3000 0 0" "2 2 3000 0 0" "4 0 0 0 1" "3 3 0 0 1" "1 0 0 0 1")
mapfile -t seen < <(run "$watch" qvalbService)
next=0 inOrder=yes
for line in "${seen[@]}"; do
  while [ "$next" -lt "${#expected[@]}" ] && [ "${expected[$next]}" != "$line" ]; do next=$((next + 1)); done
  [ "$next" -lt "${#expected[@]}" ] || inOrder=no
  next=$((next + 1))
done
summary="${#seen[@]} of ${#expected[@]} reports seen: $(printf '[%s] ' "${seen[@]}")"
check "status reports in order, as sent ($summary)" "yes" "$inOrder"
running=no
for line in "${seen[@]}"; do [ "$line" = "4 0 0 0 1" ] && running=yes; done
check "running reported" "yes" "$running"
last=""
[ "${#seen[@]}" -gt 0 ] && last=${seen[-1]}
check "stopped reported last, exit code 0" "1 0 0 0 1" "$last"

run net start qvalbService >/dev/null
check "net start: running" "RUNNING" "$(state)"
reply=""
for _ in $(seq 1 60); do
  reply=$(printf 'GET /?get&qvalbinfo HTTP/1.0\r\n\r\n' | timeout 5 nc -q 5 127.0.0.1 "$port" 2>/dev/null)
  [ -n "$reply" ] && break
  sleep 1
done
contains "the service answers on its port" "<port >$port</port>" "$reply"


# qvalb-client.exe: a get, and a create whose first data packet it receives.
contains "qvalb-client.exe get" "<port >$port</port>" "$(run "$client" --port "$port" get)"
udp=$((port + 1))
packets=$(run "$client" --port "$port" --packets 1 --seconds 20 create id=5 host=127.0.0.1 port=$udp \
  replyfreq=3000 percentchange=5 samplerate=3000 windowsize=1 version=1.0)
contains "qvalb-client.exe create: the reply" '<qvalbreply type="create" ><id >5</id>' "$packets"
contains "qvalb-client.exe create: a data packet" '<qvalbdata ><id >5</id><seqno >0</seqno>' "$packets"

contains "net stop" "stopped successfully" "$(timeout -k 5 60 wine net stop qvalbService </dev/null 2>&1 | tr -d '\r')"
check "net stop: stopped" "STOPPED" "$(state)"

check "remove" "Quorvane Load Balancing Service removed." "$(run "$exe" -remove)"
check "the service is gone" "" "$(state)"
# The program deletes nothing of the registry: the event source's key, outside
# the service's own, stays. The manager's DeleteService removes the service's
# key, and the settings in it, with the service (the README says to export it first).
contains "the event source stays" "qvalbservice.exe" "$(run reg query "$source" /v EventMessageFile)"
check "the service's key goes with the service" "gone" \
  "$(timeout -k 5 60 wine reg query "$key" </dev/null >/dev/null 2>&1 && echo present || echo gone)"

[ "$failures" -eq 0 ] && echo "service cycle: passed" || echo "service cycle: $failures failed"
exit $((failures > 0))
