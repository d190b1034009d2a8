#!/bin/bash
# A whole farm on this machine: three xrdp terminal servers, each in network,
# mount, PID and UTS namespaces of its own (server-init.sh) on a bridge of the
# test's own (the host 10.77.0.1, the servers 10.77.0.11 to .13), each running
# xrdp, xrdp-sesman and qvalbservice (agent port, "maxsessions" = 2, "allow"
# naming the balancer), with qvdmp started in every desktop session; HAProxy on
# 127.0.0.1:3389 in front of them with docs/farm/haproxy.cfg (only addresses,
# ports and timing changed); a Samba share on the host's bridge address; and
# real xfreerdp clients under Xvfb with the addin naming that share. Every step
# is timed and checked, in order:
#   1. user A lands on some server and gets the share as H: there;
#   2. user B lands on another; HAProxy's weights equal the agents' answers;
#   3. A's client is killed: the session stays, the drive goes; A comes back
#      through HAProxy to the same server and session, the drive with it;
#   4. A's server drained ("agentstate"): user C lands elsewhere, A returns;
#   5. user D fills a server to "maxsessions": its agent says drain; A's server
#      back to ready; user E lands elsewhere than on the full one;
#   6. HAProxy reloaded: the stick table is handed over and A returns;
#   7. B logs out: the session ends and B's server is ready again.
# The "rdp" figure of each server is checked at every step. qvalb-broker keeps
# HAProxy's user -> server map from the agents' sessions (rounds of 1 s, a
# grace of $grace s), and with it, each step timed:
#   8. HAProxy hard-restarted (stopped and started: no stick table): A returns;
#   9. a second HAProxy with the same map file and no peers sends A to A's server;
#  10. "clear table" for A: A still returns;
#  11. A's server's agent stopped: A stays in the map for the grace period, then goes.
# In step 4 A's stick entry is cleared before A returns to the drained server,
# so the map alone sends A there; users with no session (C, D, E) are balanced
# by load (steps 4 and 5); the time from each new session to its map entry is
# printed.
#
# Usage: farm-end-to-end.sh QVDMP ADDIN QVALBSERVICE QVALB-CLIENT SMB_ENV_SCRIPT
#        CHANNEL_INI HAPROXY_CFG SERVER_INIT QVALB-BROKER [PRELOAD]
#   PRELOAD: a sanitizer runtime the FreeRDP client must load first for an instrumented
#   addin. QV_FARM_PICTURE=FILE writes a picture of HAProxy's view of the farm.
# Exit 77 (skipped) only where it cannot run: not root, no /dev/fuse, no
# network namespaces. Leaves the machine as it found it: users, links,
# processes, namespaces.
set -u

qvdmp=${1:?qvdmp} addin=${2:?addin} lbagent=${3:?qvalbservice} lbclient=${4:?qvalb-client}
smb_env=${5:?smb-test-env.sh} channel_ini=${6:?xrdp-channels.ini} haproxy_cfg=${7:?haproxy.cfg}
server_init=${8:?server-init.sh} broker=${9:?qvalb-broker} preload=${10:-}
# The FreeRDP client of the release the addin is built for, and the folder it
# loads addins from (the build tells both: QV_XFREERDP, QV_FREERDP_ADDIN_DIR).
xfreerdp=${QV_XFREERDP:?QV_XFREERDP: the FreeRDP client, e.g. /usr/bin/xfreerdp3}
addin_dir=${QV_FREERDP_ADDIN_DIR:?QV_FREERDP_ADDIN_DIR: its addin folder, e.g. /usr/lib/x86_64-linux-gnu/freerdp3}

[ "$(id -u)" -eq 0 ] || { echo "SKIPPED: the farm test needs root (namespaces, test users, xrdp-sesman, Samba)"; exit 77; }
(exec 3<>/dev/fuse) 2>/dev/null || { echo "SKIPPED: FUSE is not available (/dev/fuse cannot be opened)"; exit 77; }
unshare --net --pid --fork true 2>/dev/null || { echo "SKIPPED: no network or PID namespaces here"; exit 77; }
for program in /usr/sbin/xrdp /usr/sbin/xrdp-sesman "$xfreerdp" /usr/bin/Xvfb /usr/bin/xterm \
    /usr/bin/dbus-run-session /usr/libexec/gvfsd-smb /usr/sbin/haproxy /usr/bin/nsenter /usr/sbin/ip; do
    [ -x "$program" ] || { echo "FAIL: $program is missing: run scripts/install-deps.sh"; exit 1; }
done

net=10.77.0 # the bridge: the host is .1, server N is .1N
servers=(1 2 3)
agent_port=3580 request_port=3579 max_sessions=2
grace=12 # the broker's grace for a silent agent's users, short for the test
if ip -4 -o addr show | grep -q " $net\."; then
    echo "FAIL: $net.0/24 is in use on this machine; the farm needs it for its bridge"
    exit 1
fi
frontend=""
for address in 127.0.0.1 127.0.0.77; do
    ss -ltnH "sport = :3389" | grep -q " $address:3389 \| \*:3389 \| 0.0.0.0:3389 \| \[::\]:3389 " && continue
    frontend=$address
    break
done
[ -n "$frontend" ] || { echo "FAIL: port 3389 is taken on 127.0.0.1 and 127.0.0.77: HAProxy cannot listen"; exit 1; }

# Not under /tmp: every server has a /tmp of its own.
w=$(mktemp -d /var/tmp/qvfarm.XXXXXX)
chmod 755 "$w"
tag=$(basename "$w" | tr -dc 'a-z0-9' | tail -c 4)
bridge=qvf${tag}br
share_password="Qv-test pass 1"
declare -a pids=()
declare -A init_pid=() unshare_pid=() client_pid=() client_started=() client_out=() user_of=() home_of=()
declare -A place=() # user -> the server that holds their session
source "$(dirname "$0")/../support/end-to-end.sh"

cleanup() {
    set +e
    local u n pid
    for u in "${!client_pid[@]}"; do [ -n "${client_pid[$u]}" ] && stop_pid "${client_pid[$u]}"; done
    [ -f "$w/haproxy.pid" ] && stop_pid "$(cat "$w/haproxy.pid")"
    [ -f "$w/haproxy2.pid" ] && stop_pid "$(cat "$w/haproxy2.pid")"
    # A server's first process takes its namespaces and every process in them along.
    for n in "${!init_pid[@]}"; do kill -KILL "${init_pid[$n]}" 2>/dev/null; done
    for n in "${!unshare_pid[@]}"; do wait "${unshare_pid[$n]}" 2>/dev/null; done
    for u in "${user_of[@]}"; do
        for pid in $(ps -o pid= -u "$u" 2>/dev/null); do stop_pid "$pid"; done
    done
    for pid in "${pids[@]}"; do stop_pid "$pid"; done
    for n in "${servers[@]}"; do ip link del "qvf$tag$n" 2>/dev/null; done
    ip link del "$bridge" 2>/dev/null
    "$smb_env" stop "$w/smb" >/dev/null 2>&1
    for u in "${user_of[@]}"; do id "$u" >/dev/null 2>&1 && userdel "$u" >/dev/null 2>&1; done
    if [ -n "${QV_FARM_KEEP:-}" ]; then echo "kept: $w"; else rm -rf "$w"; fi
}
trap cleanup EXIT
trap 'say "FAIL: stopped by a signal"; exit 1' INT TERM

# --- the bridge and the share ----------------------------------------------
ip link add "$bridge" type bridge && ip addr add "$net.1/24" dev "$bridge" && ip link set "$bridge" up ||
    { echo "FAIL: cannot make the bridge $bridge"; exit 1; }
smb_port=$(free_port)
"$smb_env" start "$w/smb" "$smb_port" "$share_password" "$net.1" >"$w/smb-env.log" 2>&1 ||
    { echo "FAIL: Samba did not start"; cat "$w/smb-env.log"; exit 1; }
echo "hello from the share" >"$w/smb/share/hello.txt"
printf 'username = root\npassword = %s\n' "$share_password" >"$w/credentials"
chmod 600 "$w/credentials"

# --- the users: homes shared by the servers, as on a farm -----------------
# The programs the servers run, copied here: each server has a /tmp of its own,
# where a build tree under /tmp is not seen.
mkdir -p "$w/bin"
install -m 755 "$qvdmp" "$w/bin/qvdmp"
install -m 755 "$lbagent" "$w/bin/qvalbservice"
for u in a b c d e; do
    name=qf$tag$u
    home=$w/home-$u
    useradd -M -d "$home" -s /bin/sh "$name" || { echo "FAIL: useradd $name"; exit 1; }
    user_of[$u]=$name home_of[$u]=$home
    mkdir -p "$home"
    echo "$name:Rdp-$u-$tag" | chpasswd
    cat >"$home/startwm.sh" <<SESSION
#!/bin/sh
# The session: its own runtime folder and session bus (GVfs), qvdmp started as
# /etc/xdg/autostart/qvdmp.desktop starts it with the settings of the server
# it runs on, and a terminal as the desktop: one that writes no utmp record, as
# a desktop's own programs write none, so that only the agent's count of xrdp's
# sessions makes the rdp figure.
export XDG_RUNTIME_DIR=\$HOME/run XDG_CONFIG_HOME=\$HOME/.config
mkdir -p -m 700 \$XDG_RUNTIME_DIR
mkdir -p \$XDG_CONFIG_HOME/gtk-3.0
export QUORVANE_REGISTRY=$w/\$(hostname)/registry QUORVANE_SMB_PORT=$smb_port
export QUORVANE_SYSLOG=$w/no-syslog QUORVANE_JOURNAL_SOCKET=$w/no-journal
exec dbus-run-session -- sh -c '$w/bin/qvdmp -i -logtofile >\$HOME/qvdmp.out 2>&1 &
    exec xterm +ut -geometry 80x20+10+10 -T "\$(hostname)"'
SESSION
    chown -R "$name:" "$home"
    chmod 755 "$home/startwm.sh"
done

# --- the servers ------------------------------------------------------------
first_child() { local c; c=$(cat "/proc/$1/task/$1/children" 2>/dev/null) && [ -n "$c" ] && echo "${c%% *}"; }
hive_of() { echo "$w/ts$1/registry/qvalbservice/HKLM.reg"; }  # the agent's own key
start_server() { # start_server N
    local n=$1 d=$w/ts$1 setting
    mkdir -p "$d/registry/qvalbservice"
    setting=$(grep -v '^[;#[]' "$channel_ini" | grep -m1 '=')
    sed -e "s#^LogFile=.*#LogFile=$d/xrdp.log#" -e 's/^EnableSyslog=.*/EnableSyslog=false/' \
        -e 's/^LogLevel=.*/LogLevel=INFO/' -e "/^\[Channels\]/a $setting" /etc/xrdp/xrdp.ini >"$d/xrdp.ini"
    sed -e "s#^LogFile=.*#LogFile=$d/sesman.log#" -e 's/^EnableSyslog=.*/EnableSyslog=false/' \
        /etc/xrdp/sesman.ini >"$d/sesman.ini"
    # One-tick windows: the figures follow the sessions within seconds.
    cat >"$(hive_of "$n")" <<HIVE
REGEDIT4

[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\qvalbService]
"port"="$request_port"
"agentport"="$agent_port"
"maxsessions"="$max_sessions"
"allow"="$net.1"
"samplerate"="3000"
"windowsize"="1"
HIVE
    printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvane\\Velgrade]\n"Debug"=dword:00000003\n' \
        >"$d/registry/HKLM.reg"
    chmod -R a+rX "$d"
    setsid unshare --net --mount --pid --uts --fork --kill-child --mount-proc \
        bash "$server_init" "ts$n" "$net.1$n" "$d" "$w/bin/qvalbservice" >"$d/init.out" 2>&1 </dev/null &
    unshare_pid[$n]=$!
    wait_for 10 first_child "${unshare_pid[$n]}" >/dev/null || { echo "FAIL: server ts$n did not start"; exit 1; }
    init_pid[$n]=$(first_child "${unshare_pid[$n]}")
    ip link add "qvf$tag$n" type veth peer name eth0 netns "${unshare_pid[$n]}" &&
        ip link set "qvf$tag$n" master "$bridge" up || { echo "FAIL: no link to server ts$n"; exit 1; }
}
# -r: into the server's root directory too, which is not its mount namespace's root where the test runs chrooted.
in_server() { local n=$1; shift; nsenter -t "${init_pid[$n]}" -m -p -n -u -r -- "$@"; }
listening_in() { in_server "$1" ss -ltnH "sport = :$2" | grep -q .; }
server_up() { listening_in "$1" 3389 && sesman_listening in_server "$1" && listening_in "$1" "$agent_port"; }

for n in "${servers[@]}"; do start_server "$n"; done
# Nothing after this means anything without the servers: a server that does
# not come up ends the test at once, with what its processes said.
for n in "${servers[@]}"; do
    what="server ts$n: xrdp, xrdp-sesman and the agent listen in its namespaces"
    if wait_for 30 server_up "$n"; then
        check "$what" true
    else
        check "$what" false
        for f in init.out agent.out sesman.out xrdp.out; do echo "--- ts$n/$f:"; tail -n 20 "$w/ts$n/$f" 2>/dev/null; done
        exit 1
    fi
done

# --- the agents' view -------------------------------------------------------
answer() { "$lbclient" --host "$net.1$1" --port "$agent_port" --timeout 2000 agent 2>/dev/null; }
rdp_of() { "$lbclient" --host "$net.1$1" --port "$request_port" --timeout 2000 get 2>/dev/null | grep -o 'rdp=[0-9]*' | cut -d= -f2; }
rdp_is() { [ "$(rdp_of "$1")" = "$2" ]; }
check_rdp() { # check_rdp WHEN: the rdp figure of each server is the number of sessions placed there
    local n u count
    for n in "${servers[@]}"; do
        count=0
        for u in "${!place[@]}"; do [ "${place[$u]}" = "$n" ] && count=$((count + 1)); done
        check "$1: rdp of ts$n is $count" wait_for 15 rdp_is "$n" "$count"
    done
}
says() { answer "$1" | grep -q " $2\$"; }
set_state() { # set_state N drain|ready: as an administrator does, with qvalbservice -state
    QUORVANE_REGISTRY=$w/ts$1/registry "$lbagent" -state "$2" || check "qvalbservice -state $2 on ts$1" false
}

# --- HAProxy ------------------------------------------------------------------
peer_port=$(free_port)
{
    sed -e "s#/run/haproxy/admin.sock#$w/haproxy.sock#" -e "s#^\(    bind \):3389#\1$frontend:3389#" \
        -e "s#/var/lib/qvalb-broker/users.map#$w/users.map#g" \
        -e "s#127.0.0.1:10000#127.0.0.1:$peer_port#" -e 's/agent-inter 5s/agent-inter 1s/' \
        -e '/^    server ts/d' "$haproxy_cfg"
    for n in "${servers[@]}"; do
        grep -m1 "^    server ts$n " "$haproxy_cfg" | sed -e "s/10\.0\.0\.1$n:/$net.1$n:/" -e 's/agent-inter 5s/agent-inter 1s/'
    done
} >"$w/haproxy.cfg"
: >"$w/users.map" # the broker's map of user -> server, which HAProxy loads at start
haproxy_cli() { # haproxy_cli COMMAND: through the stats socket
    python3 -c 'import socket, sys
s = socket.socket(socket.AF_UNIX); s.settimeout(5); s.connect(sys.argv[1])
s.sendall(sys.argv[2].encode() + b"\n"); data = b""
while chunk := s.recv(65536): data += chunk
print(data.decode(), end="")' "$w/haproxy.sock" "$1" 2>/dev/null
}
hx_servers() { # "NAME WEIGHT ADMIN_STATE" per server
    haproxy_cli "show servers state xrdp_farm" | awk '/^# /{for (i = 2; i <= NF; i++) col[$i] = i - 1; next}
        /^[0-9]/{print $col["srv_name"], $col["srv_uweight"], $col["srv_admin_state"]}'
}
hx_weight() { hx_servers | awk -v s="ts$1" '$1 == s {print $2}'; }
hx_admin_state() { hx_servers | awk -v s="ts$1" '$1 == s {print $3}'; }
hx_draining() { local state; state=$(hx_admin_state "$1"); [ -n "$state" ] && ((state & 8)); } # the agent's drain
hx_ready() { [ "$(hx_admin_state "$1")" = 0 ]; }
stuck_to() { haproxy_cli "show table xrdp_farm" | grep -o "key=$1 .*server_key=ts[0-9]*" | grep -o 'ts[0-9]*$'; }
stuck_is() { [ "$(stuck_to "${user_of[$1]}")" = "$2" ]; }
weights_agree() { # and keeps what agreed in $agreed
    local n before after weight
    agreed=""
    for n in "${servers[@]}"; do
        before=$(answer "$n") weight=$(hx_weight "$n") after=$(answer "$n")
        [ -n "$before" ] && [ "$before" = "$after" ] && [ "${before%%%*}" = "$weight" ] || return 1
        agreed+="ts$n: HAProxy weight $weight, agent says $before; "
    done
}
haproxy_worker() { haproxy_cli "show info" | awk '/^Pid:/ {print $2}'; }
haproxy -W -f "$w/haproxy.cfg" -p "$w/haproxy.pid" >"$w/haproxy.out" 2>&1 </dev/null ||
    { echo "FAIL: HAProxy did not start"; cat "$w/haproxy.out"; exit 1; }
all_ready() { [ "$(hx_servers | awk '$3 == 0' | wc -l)" -eq "${#servers[@]}" ]; }
check "HAProxy on $frontend:3389 answers on its stats socket" wait_for 15 test -S "$w/haproxy.sock"
check "HAProxy sees every server ready" wait_for 30 all_ready

# --- qvalb-broker: the session directory --------------------------------------------
"$broker" --haproxy "$w/haproxy.sock" --backend xrdp_farm --map "$w/users.map" --agent-port "$request_port" \
    --interval 1 --grace "$grace" >"$w/broker.out" 2>&1 </dev/null &
pids+=($!)
mapped_in_file() { awk -v u="$1" '$1 == u {print $2}' "$w/users.map" 2>/dev/null; }
mapped_in() { # mapped_in SOCKET USER: the server HAProxy's map names for the user
    python3 -c 'import socket, sys
s = socket.socket(socket.AF_UNIX); s.settimeout(5); s.connect(sys.argv[1])
s.sendall(b"show map " + sys.argv[2].encode() + b"\n"); data = b""
while chunk := s.recv(65536): data += chunk
for line in data.decode().splitlines():
    f = line.split()
    if len(f) == 3 and f[1] == sys.argv[3]: print(f[2])' "$1" "$w/users.map" "$2" 2>/dev/null
}
mapped_is() { # mapped_is U tsN|"": in the map file and in HAProxy's map
    [ "$(mapped_in_file "${user_of[$1]}")" = "$2" ] && [ "$(mapped_in "$w/haproxy.sock" "${user_of[$1]}")" = "$2" ]
}
map_watch() { # map_watch U: the seconds from the user's X server to the user's map entry, into $w/map-U.time
    local u=$1 seen="" k
    for k in $(seq 1 1200); do
        [ -z "$seen" ] && [ -n "$(xorg_of "$u")" ] && seen=$(date +%s.%N)
        if [ -n "$seen" ] && [ -n "$(mapped_in_file "${user_of[$u]}")" ]; then
            since "$seen" >"$w/map-$u.time"
            return
        fi
        sleep 0.1
    done
}
map_time() { # prints what map_watch measured for U
    wait_for 10 test -s "$w/map-$1.time" && say "  ${user_of[$1]}: new session to its map entry: $(cat "$w/map-$1.time") s"
}
declare -A watched=()
check_rdp "no session yet"

# --- the clients ----------------------------------------------------------------
display=$(free_display)
Xvfb ":$display" -screen 0 1100x760x24 -nolisten tcp >"$w/xvfb.out" 2>&1 </dev/null &
pids+=($!)
wait_for 15 test -e "/tmp/.X11-unix/X$display" || { echo "FAIL: Xvfb has no socket for :$display"; exit 1; }
mkdir -p "$w/addin-layer/$(basename "$addin_dir")"
install -m 644 "$addin" "$w/addin-layer/$(basename "$addin_dir")/libqvdmp-client.so"

start_client() { # start_client a|b|c|d: xfreerdp through HAProxy ($target) with the addin and the share
    local u=$1 env=(DISPLAY=":$display" ASAN_OPTIONS=detect_leaks=0) k
    k=$(find "$w" -maxdepth 1 -name "client-$u-*.out" | wc -l)
    [ -n "$preload" ] && env+=(LD_PRELOAD="$preload")
    # A mount namespace of the client's own, where the addin is seen (as the xrdp test does).
    setsid unshare --mount --propagation private -- sh -c \
        'mount -t overlay -o "ro,lowerdir=$1:$2" qvaddin "$2" || exit 1; shift 2; exec "$@"' sh \
        "$w/addin-layer" "$(dirname "$addin_dir")" env "${env[@]}" stdbuf -oL "$xfreerdp" /v:"$target" \
        /u:"${user_of[$u]}" /p:"Rdp-$u-$tag" /cert:ignore /sec:tls /size:800x600 /log-level:INFO \
        "/vc:qvdmp,share:H:Home=smb://$net.1/share,credentials:$w/credentials" >"$w/client-$u-$k.out" 2>&1 </dev/null &
    client_pid[$u]=$! client_out[$u]=$w/client-$u-$k.out
    client_started[$u]=$(date +%s.%N)
}
target=$frontend:3389
stop_client() { stop_pid "${client_pid[$1]}"; wait "${client_pid[$1]}" 2>/dev/null; client_pid[$1]=""; }

# Where a user's session runs: the server whose PID namespace holds the user's X server.
xorg_of() { ps -o pid=,comm= -u "${user_of[$1]}" | awk '$2 == "Xorg" {print $1; exit}'; }
server_of() {
    local pid n
    pid=$(xorg_of "$1")
    [ -n "$pid" ] || return 1
    for n in "${servers[@]}"; do
        [ "$(readlink "/proc/$pid/ns/pid")" = "$(readlink "/proc/${init_pid[$n]}/ns/pid")" ] && { echo "$n"; return; }
    done
}
session_of() { # the server, display and processes that make the session
    local pid
    pid=$(xorg_of "$1")
    [ -n "$pid" ] || return 1
    echo "ts$(server_of "$1") display $(tr '\0' ' ' <"/proc/$pid/cmdline" | awk '{print $2}') Xorg $pid" \
        "qvdmp $(ps -o pid=,comm= -u "${user_of[$1]}" | awk '$2 == "qvdmp" {print $1}' | xargs)"
}
agent_log() { cat "${home_of[$1]}/run/quorvane/QVATDM.log" 2>/dev/null; }
handshakes() { agent_log "$1" | grep -c 'got init reply'; }
more_handshakes() { [ "$(handshakes "$1")" -gt "$2" ]; }
drive() { ls -d "${home_of[$1]}"/run/quorvane/drives/*/H: 2>/dev/null | head -1; }
link_there() { [ -n "$(drive "$1")" ] && [ -L "$(drive "$1")" ]; }
link_gone() { ! link_there "$1"; }
reads_share() { # through the link, inside the server (the mount is in its namespace)
    local link
    link=$(drive "$1")
    [ -n "$link" ] && [ -n "${init_pid[$2]:-}" ] && in_server "$2" runuser -u "${user_of[$1]}" -- grep -q 'hello from the share' "$link/hello.txt"
}
connect() { # connect USER WHAT: starts the client and waits for the session's agent and the drive
    local u=$1 before n
    before=$(handshakes "$u")
    [ -n "${watched[$u]:-}" ] || { map_watch "$u" & pids+=($!); watched[$u]=1; }
    start_client "$u"
    # The client shows the session's desktop once it has set up its frame buffer for it.
    check "$2: the client shows the session's desktop" wait_for 60 grep -q 'Remote framebuffer format' "${client_out[$u]}"
    say "  ${user_of[$u]}: client start to desktop: $(since "${client_started[$u]}") s"
    check "$2: the session's agent shakes hands with the client" wait_for 90 more_handshakes "$u" "$before"
    say "  ${user_of[$u]}: client start to the session's handshake: $(since "${client_started[$u]}") s"
    n=$(server_of "$u")
    check "$2: the session runs on a server of the farm" test -n "$n"
    check "$2: the share is a drive there (H: reads)" wait_for 30 reads_share "$u" "${n:-0}"
    say "  ${user_of[$u]}: client start to drive usable: $(since "${client_started[$u]}") s (on ts$n)"
}
landed() { [ "$(server_of "$1")" = "$2" ]; }
not_on() { local n; n=$(server_of "$1"); [ -n "$n" ] && [ "$n" != "$2" ]; }

# --- 1. user A ---------------------------------------------------------------------
connect a "user A"
sa=$(server_of a)
place[a]=$sa
session_a=$(session_of a)
say "  A's session: $session_a"
check "xfreerdp sends the user name as the RDP cookie: HAProxy sticks A to ts$sa" stuck_is a "ts$sa"
check_rdp "A connected"
map_time a
check "the broker maps A to ts$sa (file and HAProxy)" wait_for 5 mapped_is a "ts$sa"

# --- 2. user B ---------------------------------------------------------------------
connect b "user B"
sb=$(server_of b) place[b]=$(server_of b)
check "user B lands on another server than A (the fewest connections)" not_on b "$sa"
check "HAProxy's weights equal the agents' answers" wait_for 30 weights_agree
say "  ${agreed%; }"
check_rdp "A and B connected"
map_time b

# --- 3. A's client dies; A comes back ----------------------------------------------
stop_client a
left=$(date +%s.%N)
check "A's client killed: the drive goes" wait_for 15 link_gone a
say "  drive removed $(since "$left") s after the client was killed"
check "A's session stays (disconnected)" test "$(session_of a)" = "$session_a"
check_rdp "A disconnected"
connect a "A reconnects"
check "A is back on the same server and the same session ($session_a)" test "$(session_of a)" = "$session_a"

# --- 4. A's server drained: C goes elsewhere, A still returns ------------------------
drained=$(date +%s.%N)
set_state "$sa" drain
check "ts$sa drained: its agent says drain" wait_for 15 says "$sa" drain
check "ts$sa drained: HAProxy shows DRAIN" wait_for 15 hx_draining "$sa"
say "  drain seen by HAProxy $(since "$drained") s after the registry changed"
check "user C has no session: no map entry" test -z "$(mapped_in_file "${user_of[c]}")"
connect c "user C"
place[c]=$(server_of c)
check "user C lands elsewhere than the drained ts$sa (on ts${place[c]}): by load" not_on c "$sa"
map_time c
stop_client a
wait_for 15 link_gone a
haproxy_cli "clear table xrdp_farm key ${user_of[a]}" >/dev/null
check "A's stick entry cleared: only the map knows A" test -z "$(stuck_to "${user_of[a]}")"
step_start=$(date +%s.%N)
connect a "A returns to the drained server by the map"
say "  step: A back on the drained ts$sa in $(since "$step_start") s"
check "A is on the same session ($session_a)" test "$(session_of a)" = "$session_a"
check_rdp "A, B and C"

# --- 5. a server at maxsessions; the drained server returns ---------------------------
connect d "user D"
sd=$(server_of d) place[d]=$(server_of d)
check "user D lands elsewhere than the drained ts$sa (on ts$sd)" not_on d "$sa"
check_rdp "A, B, C and D"
map_time d
check "ts$sd at maxsessions ($max_sessions): its agent says drain" wait_for 15 says "$sd" drain
check "ts$sd at maxsessions: HAProxy shows DRAIN" wait_for 15 hx_draining "$sd"
set_state "$sa" ready
returned=$(date +%s.%N)
check "ts$sa returned: HAProxy shows it ready" wait_for 15 hx_ready "$sa"
say "  ready seen by HAProxy $(since "$returned") s after the registry changed"
connect e "user E"
place[e]=$(server_of e)
check "user E lands elsewhere than the full ts$sd (on ts${place[e]})" not_on e "$sd"
check_rdp "A, B, C, D and E"
map_time e

if [ -n "${QV_FARM_PICTURE:-}" ]; then
    {
        echo "HAProxy on $frontend:3389, backend xrdp_farm (show stat, show table) and the agents' answers"
        echo
        haproxy_cli "show stat" | python3 -c 'import csv, sys
rows = csv.DictReader(line.lstrip("# ") for line in sys.stdin if line.strip())
line = "%-7s %-15s %6s %11s %6s  %-6s %s"
print(line % ("server", "status", "weight", "connections", "total", "check", "agent"))
for r in rows:
    if r["pxname"] == "xrdp_farm" and r["svname"] not in ("FRONTEND", "BACKEND"):
        print(line % (r["svname"], r["status"], r["weight"], r["scur"], r["stot"], r["check_status"], r["agent_status"]))'
        echo
        for n in "${servers[@]}"; do echo "ts$n  $net.1$n  agent: $(answer "$n")  rdp=$(rdp_of "$n")"; done
        echo
        echo "stick table (user -> server):"
        haproxy_cli "show table xrdp_farm" | grep -o 'key=[^ ]*\|server_key=[^ ]*' | paste - - | sed 's/key=//; s/server_key=/-> /'
    } >"$w/picture.txt"
    convert -background white -fill black -font DejaVu-Sans-Mono -pointsize 14 -border 12 -bordercolor white \
        label:"$(cat "$w/picture.txt")" "$QV_FARM_PICTURE" && say "  picture: $QV_FARM_PICTURE"
fi

# --- 6. HAProxy reloaded: the stick table is handed over ------------------------------
old_worker=$(haproxy_worker)
kill -USR2 "$(cat "$w/haproxy.pid")"
reloaded=$(date +%s.%N)
new_worker() { local p; p=$(haproxy_worker); [ -n "$p" ] && [ "$p" != "$old_worker" ]; }
check "HAProxy reloaded: a new worker answers" wait_for 15 new_worker
check "the new worker holds A's entry (ts$sa)" wait_for 10 stuck_is a "ts$sa"
say "  stick table handed over $(since "$reloaded") s after the reload"
stop_client a
wait_for 15 link_gone a
connect a "A after the reload"
check "A is on the same session ($session_a)" test "$(session_of a)" = "$session_a"

# --- 7. B logs out ------------------------------------------------------------------------
wm=$(ps -o pid=,comm= -u "${user_of[b]}" | awk '$2 == "xterm" {print $1; exit}')
kill -TERM "$wm"
no_session() { [ -z "$(xorg_of "$1")" ]; }
check "B logged out: the session ends" wait_for 30 no_session b
unset 'place[b]'
check_rdp "B logged out"
check "ts$sb below maxsessions: its agent says ready" wait_for 15 says "$sb" ready
check "B logged out: the broker takes B out of the map" wait_for 5 mapped_is b ""

# --- 8. HAProxy hard-restarted: no stick table, the map file still there ------------------
back_in_session() { # back_in_session WHAT: A's client gone, then A connects again and is in the same session
    local began
    stop_client a
    wait_for 15 link_gone a
    began=$(date +%s.%N)
    connect a "$1"
    check "$1: A is on the same session ($session_a)" test "$(session_of a)" = "$session_a"
    say "  step: $1: A back in $(since "$began") s"
}
step_start=$(date +%s.%N)
master=$(cat "$w/haproxy.pid")
kill -TERM "$master"
gone() { ! kill -0 "$1" 2>/dev/null; }
check "HAProxy stopped" wait_for 15 gone "$master"
rm -f "$w/haproxy.sock"
haproxy -W -f "$w/haproxy.cfg" -p "$w/haproxy.pid" >>"$w/haproxy.out" 2>&1 </dev/null ||
    { echo "FAIL: HAProxy did not start again"; tail "$w/haproxy.out"; exit 1; }
servers_known() { [ "$(hx_servers | grep -c "^ts")" -eq "${#servers[@]}" ]; }
check "HAProxy started again: it knows every server" wait_for 30 servers_known
check "the new HAProxy has no stick entry for A" test -z "$(stuck_to "${user_of[a]}")"
check "the new HAProxy's map names ts$sa for A" wait_for 10 mapped_is a "ts$sa"
say "  step: HAProxy hard-restarted and its map in place in $(since "$step_start") s"
back_in_session "A after a hard restart of HAProxy"

# --- 9. a second HAProxy, the same map file, no peers -----------------------------------------
step_start=$(date +%s.%N)
second_port=$(free_port)
sed -e "s#$w/haproxy.sock#$w/haproxy2.sock#" -e "s#^\(    bind \)$frontend:3389#\1127.0.0.1:$second_port#" \
    -e '/^peers /,/^$/d' -e 's/ peers xrdp_peers//' "$w/haproxy.cfg" >"$w/haproxy2.cfg"
haproxy -W -f "$w/haproxy2.cfg" -p "$w/haproxy2.pid" >"$w/haproxy2.out" 2>&1 </dev/null ||
    { echo "FAIL: the second HAProxy did not start"; cat "$w/haproxy2.out"; exit 1; }
check "the second HAProxy answers on its socket" wait_for 15 test -S "$w/haproxy2.sock"
check "the second HAProxy's map (the same file) names ts$sa for A" test "$(mapped_in "$w/haproxy2.sock" "${user_of[a]}")" = "ts$sa"
target=127.0.0.1:$second_port
back_in_session "A through a second HAProxy without peers"
target=$frontend:3389
say "  step: second HAProxy: $(since "$step_start") s"
stop_pid "$(cat "$w/haproxy2.pid")"
rm -f "$w/haproxy2.pid"

# --- 10. clear table -------------------------------------------------------------------------
haproxy_cli "clear table xrdp_farm key ${user_of[a]}" >/dev/null
check "clear table: no stick entry for A" test -z "$(stuck_to "${user_of[a]}")"
back_in_session "A after clear table"

# --- 11. A's server's agent stopped: A kept for the grace period, then dropped ------------------------
agent_pid=$(in_server "$sa" pgrep -x -o qvalbservice)
check "ts$sa's agent runs" test -n "$agent_pid"
in_server "$sa" kill -TERM "$agent_pid"
stopped=$(date +%s.%N)
not_listening() { ! listening_in "$sa" "$request_port"; }
check "ts$sa's agent stopped" wait_for 15 not_listening
sleep $((grace - 3))
check "A still in the map $((grace - 3)) s after the agent stopped" mapped_is a "ts$sa"
check "A dropped from the map once the grace ($grace s) is over" wait_for $((grace + 5)) mapped_is a ""
say "  step: A dropped $(since "$stopped") s after the agent stopped (grace $grace s)"

if [ "$fail" -ne 0 ]; then
    for f in "$w"/client-*.out "$w"/home-*/qvdmp.out "$w"/home-*/run/quorvane/QVATDM.log "$w"/ts*/*.out \
        "$w"/ts*/sesman.log "$w/haproxy.out"; do
        [ -f "$f" ] && { echo "----- $f"; tail -40 "$f"; }
    done
fi
say "$pass passed, $fail failed"
[ "$fail" -eq 0 ]
