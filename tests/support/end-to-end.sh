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
# An X display free in /tmp and among the abstract sockets, which a root with
# a /tmp of its own shares with the machine's X servers.
free_display() {
    local listeners n
    listeners=$(ss -xlH | awk '{print $5}')
    for n in $(seq 90 140); do
        [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || grep -qxF "@/tmp/.X11-unix/X$n" <<<"$listeners" || { echo "$n"; return; }
    done
}
# Where xrdp finds xrdp-sesman, as /etc/xrdp/sesman.ini says: TCP port 3350 up
# to xrdp 0.9; from 0.10 on, a socket in xrdp's socket folder, beside a folder
# of each session user's sockets (both made by xrdp-sesman). sesman_listening
# COMMAND... runs the check through COMMAND (e.g. nsenter into a server's
# namespaces); sesman_at says where, for a message.
xrdp_sockdir=/run/xrdp/sockdir
# xrdp-sesman makes its folders in /run even to say its version: it is asked in
# a /run of its own (the tests run as root).
sesman_version=$(unshare --mount -- sh -c 'mount -t tmpfs tmpfs /run && exec /usr/sbin/xrdp-sesman --version' 2>&1)
if [[ $sesman_version == "xrdp-sesman 0.9."* ]]; then
    sesman_at="TCP port 3350"
    sesman_listening() { "$@" ss -ltnH "sport = :3350" | grep -q .; }
else
    sesman_at=$xrdp_sockdir/sesman.socket
    sesman_listening() { "$@" ss -lxH "src $xrdp_sockdir/sesman.socket" | grep -q .; }
fi
stop_pid() { # TERM, then KILL after 3 s
    kill -TERM "$1" 2>/dev/null || return 0
    for _ in $(seq 30); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
    kill -KILL "$1" 2>/dev/null
}
