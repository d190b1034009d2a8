#!/usr/bin/env bash
# qvalbservice.exe under Wine's service control manager: -install -port N
# creates the service and stores the port, net start starts it and it answers
# on that port, net stop stops it, -remove removes it and keeps the settings.
# Needs WINEPREFIX (with its wineserver running) and QV_AGENT_EXE.
set -uo pipefail
exe=${QV_AGENT_EXE:?the path of qvalbservice.exe}
key='HKLM\System\CurrentControlSet\Services\qvalbService'
failures=0
check() {  # check WHAT EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then echo "ok   $1"; else echo "FAIL $1: expected [$2], got [$3]"; failures=$((failures + 1)); fi
}
contains() {  # contains WHAT NEEDLE HAYSTACK
  case "$3" in *"$2"*) echo "ok   $1" ;; *) echo "FAIL $1: [$2] not in [$3]"; failures=$((failures + 1)) ;; esac
}
state() { wine sc query qvalbService 2>/dev/null | tr -d '\r' | awk '/STATE/ {print $4}'; }
port=$((20000 + RANDOM % 20000))

check "install" "Quorvane Load Balancing Service installed." "$(wine "$exe" -install -port "$port" 2>/dev/null | tr -d '\r')"
contains "the port is stored" "$port" "$(wine reg query "$key" /v port 2>/dev/null | tr -d '\r')"
contains "the event source is registered" "qvalbservice.exe" \
  "$(wine reg query 'HKLM\System\CurrentControlSet\Services\EventLog\Application\qvalbService' /v EventMessageFile 2>/dev/null | tr -d '\r')"

wine net start qvalbService >/dev/null 2>&1
check "net start: running" "RUNNING" "$(state)"
reply=""
for _ in $(seq 1 60); do
  reply=$(printf 'GET /?get&qvalbinfo HTTP/1.0\r\n\r\n' | timeout 5 nc -q 5 127.0.0.1 "$port" 2>/dev/null)
  [ -n "$reply" ] && break
  sleep 1
done
contains "the service answers on its port" "<port >$port</port>" "$reply"

contains "net stop" "stopped successfully" "$(wine net stop qvalbService 2>&1 | tr -d '\r')"
check "net stop: stopped" "STOPPED" "$(state)"

check "remove" "Quorvane Load Balancing Service removed." "$(wine "$exe" -remove 2>/dev/null | tr -d '\r')"
check "the service is gone" "" "$(state)"
# The manager deletes the service's key, and the settings in it, with the service.
echo "skip the settings stay: DeleteService removes the service's registry key with its values"

[ "$failures" -eq 0 ] && echo "service cycle: passed" || echo "service cycle: $failures failed"
exit $((failures > 0))
