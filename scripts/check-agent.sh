#!/usr/bin/env bash
# Proves that the agent of a build answers as the README says: starts
# BUILD/lbagent/qvalbservice -debug on a free port with a throwaway registry
# (allow = 127.0.0.1), asks "get" with curl's HTTP/0.9 query and with
# qvalb-client, creates a notifier from 127.0.0.1 and waits for its first
# packet, kills it, then stops the agent with SIGTERM and expects exit 0.
# Each step is bounded; the first that fails says why and the agent's output
# follows.
#   scripts/check-agent.sh BUILD
set -euo pipefail
build=${1:?usage: scripts/check-agent.sh BUILD}
agent=$build/lbagent/qvalbservice
client=$build/tools/qvalb-client

work=$(mktemp -d)
pid=
finish() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap finish EXIT

fail() {
  echo "check-agent: FAIL: $*" >&2
  echo "--- the agent's output:" >&2
  cat "$work/agent.out" >&2 || true
  exit 1
}
pass() { echo "check-agent: ok: $*"; }

# A TCP port nobody listens on (nothing answers a connection to it).
free_tcp_port() {
  local p
  for p in $(shuf -i 20000-60000 -n 50); do
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; return; }
  done
  return 1
}

port=$(free_tcp_port) || fail "no free TCP port"
packets=$(free_tcp_port) || fail "no free port for the notifier's packets"
mkdir -p "$work/registry/qvalbservice"   # the agent's key is kept in its own folder
printf 'REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\qvalbService]\r\n"allow"="127.0.0.1"\r\n"port"="%s"\r\n' \
  "$port" > "$work/registry/qvalbservice/HKLM.reg"

QUORVANE_REGISTRY=$work/registry "$agent" -debug > "$work/agent.out" 2>&1 &
pid=$!

get() { curl --http0.9 -sS --max-time 5 "http://127.0.0.1:$port/?get&qvalbinfo" 2>&1; }
reply=
for _ in $(seq 100); do
  kill -0 "$pid" 2>/dev/null || fail "the agent exited before it answered"
  reply=$(get) && break
  reply=
  sleep 0.2
done
[[ $reply == *'<qvalbreply type="get" >'*'<stats >'* ]] || fail "no get reply on port $port within 20 s: $(get)"
pass "curl --http0.9 'http://127.0.0.1:$port/?get&qvalbinfo' answered"

reply=$("$client" --port "$port" get) || fail "qvalb-client get: no reply"
[[ $reply == *'<qvalbreply type="get" >'* ]] || fail "qvalb-client get: $reply"
pass "qvalb-client get answered"

# A notifier that reports every tick (3 s); its first packet must come.
reply=$("$client" --port "$port" --packets 1 --seconds 15 create id=7 host=127.0.0.1 port="$packets" \
  replyfreq=3000 percentchange=0 samplerate=3000 windowsize=1 stat=cpu stat=rdp) || fail "qvalb-client create: no reply"
[[ $reply == *'<qvalbreply type="create" ><id >7</id>'* ]] || fail "create from 127.0.0.1 was not served: $reply"
[ "$(printf '%s\n' "$reply" | wc -l)" -ge 2 ] || fail "create was served, but no packet came in 15 s: $reply"
pass "create from 127.0.0.1 served, and its first packet came"

reply=$("$client" --port "$port" kill id=7) || fail "qvalb-client kill: no reply"
[[ $reply == *'<qvalbreply type="kill" ><id >7</id>'* ]] || fail "kill: $reply"
pass "kill answered"

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=
[ "$status" -eq 0 ] || fail "the agent exited with $status on SIGTERM"
pass "the agent stopped on SIGTERM"
echo "check-agent: all checks passed"
