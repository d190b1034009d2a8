#!/usr/bin/env bash
# The agent at rest: CPU time and peak memory of qvalbservice -debug after
# SECONDS (default 60) with 10 notifiers, beside one with none, both started
# together. Usage: bench/lbagent/idle-agent.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build-release}
seconds=${2:-60}
agent=$build/lbagent/qvalbservice
client=$build/tools/qvalb-client
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -INT "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

start() {  # name port
  mkdir -p "$work/$1"
  printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\qvalbService]\n"port"="%s"\n' "$2" \
    > "$work/$1/HKLM.reg"
  QUORVANE_REGISTRY=$work/$1 QUORVANE_SYSLOG=$work/none QUORVANE_JOURNAL_SOCKET=$work/none "$agent" -debug > "$work/$1.out" &
  pids+=($!)
  for _ in $(seq 100); do "$client" --port "$2" --timeout 200 get >/dev/null 2>&1 && return; sleep 0.1; done
  echo "agent $1 did not answer" >&2; exit 1
}


base_port=$(free_port); start baseline "$base_port"; base_pid=${pids[-1]}
busy_port=$(free_port); start notifiers "$busy_port"; busy_pid=${pids[-1]}
sink=$(free_port)
for id in $(seq 10); do
  "$client" --port "$busy_port" --packets 0 create id="$id" host=127.0.0.1 port="$sink" replyfreq=30000 percentchange=5 \
    samplerate=3000 windowsize=3 stat=cpu stat=bogo stat=vmem stat=vmax stat=pmem stat=pmax stat=sin stat=sout \
    >/dev/null
done
# Both agents measure their speed figure at start; count from here.
b0=$(awk '{print $14 + $15}' "/proc/$base_pid/stat"); n0=$(awk '{print $14 + $15}' "/proc/$busy_pid/stat")
sleep "$seconds"
hz=$(getconf CLK_TCK)
echo "after ${seconds} s at rest (CPU counted from the end of start-up):"
for pair in "no notifiers:$base_pid:$b0" "10 notifiers:$busy_pid:$n0"; do
  IFS=: read -r name pid start <<<"$pair"
  ticks=$(( $(awk '{print $14 + $15}' "/proc/$pid/stat") - start ))
  printf '%-13s cpu %.2f s (%.3f%% of one core), peak RSS %s\n' "$name" "$(echo "$ticks / $hz" | bc -l)" \
    "$(echo "100 * $ticks / $hz / $seconds" | bc -l)" "$(awk '/VmHWM/ {print $2 " " $3}' "/proc/$pid/status")"
done
