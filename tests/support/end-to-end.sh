# Sourced by the end-to-end tests: checks that print one timed line each
# ("== 12.3 s PASS: ..."), bounded waits, a free port and stopping a process.
# The clock starts when this is sourced; pass and fail count the checks.
pass=0 fail=0
t0=$(date +%s.%N)

since() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }'; }
say() { printf '== %5s s %s\n' "$(since "$t0")" "$*"; }
check() { # check DESCRIPTION COMMAND...
    local what=$1
    shift
    if "$@"; then pass=$((pass + 1)); say "PASS: $what"; else fail=$((fail + 1)); say "FAIL: $what"; fi
}
wait_for() { # wait_for SECONDS COMMAND...: polls every 0.2 s
    local until=$(($(date +%s) + $1))
    shift
    until "$@"; do
        [ "$(date +%s)" -lt "$until" ] || return 1
        sleep 0.2
    done
}
free_port() { for p in $(shuf -i 20000-60000 -n 50); do ss -ltnH "sport = :$p" | grep -q . || { echo "$p"; return; }; done; }
stop_pid() { # TERM, then KILL after 3 s
    kill -TERM "$1" 2>/dev/null || return 0
    for _ in $(seq 30); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
    kill -KILL "$1" 2>/dev/null
}
