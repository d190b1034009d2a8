#!/usr/bin/env bash
# The agent at rest: CPU time and memory of qvalbservice -debug over SECONDS
# (default 60) with 10 notifiers, beside one with none, both started together,
# and beside two floors: lbagent_tick_floor, a thread that only wakes at the
# agent's tick period, and the same reading at each wake the system texts a
# tick needs (floor+reads).
# Counting starts after a settle phase of SETTLE seconds (default 30) in which
# start-up ends and the speed figure is first measured. The loop thread and
# the calibration's thread (the one of the idle scheduling class, which
# measures again at each new low of processor load) are reported apart.
# Usage: bench/lbagent/idle-agent.sh [BUILD_DIR] [SECONDS] [SETTLE]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build-release}
seconds=${2:-60}
settle=${3:-30}
agent=$build/lbagent/qvalbservice
client=$build/tools/qvalb-client
floor=$build/bench/lbagent/lbagent_tick_floor
work=$(mktemp -d)
pids=()
cleanup() {
  # SIGINT stops an agent; the floors, which a script's background job starts
  # with SIGINT ignored, end at SIGTERM.
  for pid in "${pids[@]}"; do kill -INT "$pid" 2>/dev/null || true; done
  for pid in ${floor_pids[@]+"${floor_pids[@]}"}; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

start() {  # name port
  mkdir -p "$work/$1/qvalbservice"
  printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\qvalbService]\n"port"="%s"\n"allow"="127.0.0.1"\n' "$2" \
    > "$work/$1/qvalbservice/HKLM.reg"
  QUORVANE_REGISTRY=$work/$1 QUORVANE_SYSLOG=$work/none QUORVANE_JOURNAL_SOCKET=$work/none "$agent" -debug > "$work/$1.out" &
  pids+=($!)
  for _ in $(seq 100); do "$client" --port "$2" --timeout 200 get >/dev/null 2>&1 && return; sleep 0.1; done
  echo "agent $1 did not answer" >&2; exit 1
}


"$floor" 3000 & floor_pid=$!
"$floor" 3000 --read-figures & reads_pid=$!
floor_pids=("$floor_pid" "$reads_pid")
base_port=$(free_port); start baseline "$base_port"; base_pid=${pids[-1]}
busy_port=$(free_port); start notifiers "$busy_port"; busy_pid=${pids[-1]}
sink=$(free_port)
for id in $(seq 10); do
  "$client" --port "$busy_port" --packets 0 create id="$id" host=127.0.0.1 port="$sink" replyfreq=30000 percentchange=5 \
    samplerate=3000 windowsize=3 stat=cpu stat=bogo stat=vmem stat=vmax stat=pmem stat=pmax stat=sin stat=sout \
    >/dev/null
done
sleep "$settle"

# Nanoseconds one thread has run (schedstat: finer than the clock ticks of stat).
thread_ticks() { awk '{print $1}' "/proc/$1/task/$2/schedstat"; }
# The threads of a process as "tid:role", role loop, calibration or other.
threads() {
  for task in /proc/"$1"/task/*; do
    local tid=${task##*/} role=other
    if [[ $tid == "$1" ]]; then role=loop
    elif [[ $(awk '{print $41}' "$task/stat") == 5 ]]; then role=calibration  # SCHED_IDLE
    fi
    echo "$tid:$role"
  done
}
declare -A before
for pid in "$floor_pid" "$reads_pid" "$base_pid" "$busy_pid"; do
  for entry in $(threads "$pid"); do before[$pid:${entry%%:*}]=$(thread_ticks "$pid" "${entry%%:*}"); done
done
sleep "$seconds"
echo "over ${seconds} s at rest after ${settle} s of settling (ms of CPU per minute; memory now and at its peak):"
declare -A loop_ns
for pair in "floor:$floor_pid" "floor+reads:$reads_pid" "no notifiers:$base_pid" "10 notifiers:$busy_pid"; do
  IFS=: read -r name pid <<<"$pair"
  declare -A per=([loop]=0 [calibration]=0 [other]=0)
  for entry in $(threads "$pid"); do
    tid=${entry%%:*} role=${entry##*:}
    per[$role]=$(( per[$role] + $(thread_ticks "$pid" "$tid") - ${before[$pid:$tid]:-0} ))
  done
  ms() { echo "scale=1; $1 / 1000000 * 60 / $seconds" | bc -l; }
  printf '%-13s loop %6s ms/min, calibration %6s ms/min, other %6s ms/min; RSS %s, peak %s\n' "$name" \
    "$(ms "${per[loop]}")" "$(ms "${per[calibration]}")" "$(ms "${per[other]}")" \
    "$(awk '/VmRSS/ {print $2 " " $3}' "/proc/$pid/status")" "$(awk '/VmHWM/ {print $2 " " $3}' "/proc/$pid/status")"
  loop_ns[$name]=${per[loop]}
done
ratio() { echo "scale=2; $1 / $2" | bc -l; }
echo "the loop thread with no notifiers: $(ratio "${loop_ns[no notifiers]}" "${loop_ns[floor]}")x the floor," \
  "$(ratio "${loop_ns[no notifiers]}" "${loop_ns[floor+reads]}")x floor+reads"
