#!/bin/bash
# Starts and stops the private world of the SMB integration test: a Samba
# server on 127.0.0.1 (and on ADDRESS, an address of this machine, when given)
# with its own configuration under DIR, and a D-Bus session bus whose
# activated GVfs daemons mount shares under DIR/run/gvfs.
#
#   smb-test-env.sh start DIR PORT PASSWORD [ADDRESS]   writes DIR/env (shell assignments)
#   smb-test-env.sh stop-smbd DIR             stops the Samba server only
#   smb-test-env.sh stop DIR                  ends every process it started
#
# Must run as root (smbd). Each step is bounded in time; nothing outside DIR
# is written.
set -u

command=${1:?start or stop}
dir=${2:?directory}

descendants() {
    local pid=$1 child
    for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do
        echo "$child"
        descendants "$child"
    done
}

# The processes of the bus (GVfs daemons detach from it): they carry the marker
# variable with this directory in their environment.
marked() {
    local environ pid
    for environ in /proc/[0-9]*/environ; do
        pid=${environ#/proc/}
        pid=${pid%/environ}
        [ "$pid" = $$ ] && continue
        tr '\0' '\n' 2>/dev/null <"$environ" | grep -qxF "QV_SMB_TEST_ENV=$dir" && echo "$pid"
    done
}

stop_pid() {  # pid: TERM, then KILL after 3 s
    local pid=$1
    kill -TERM "$pid" 2>/dev/null || return 0
    for _ in $(seq 30); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null
}

case "$command" in
start)
    port=${3:?port}
    password=${4:?password}
    also_on=${5:-}
    mkdir -p "$dir"/{private,lock,state,pid,cache,log,ncalrpc,share,run}
    chmod 0700 "$dir/run"
    cat >"$dir/smb.conf" <<CONF
[global]
    server role = standalone server
    workgroup = QVTEST
    netbios name = QVTEST
    smb ports = $port
    interfaces = 127.0.0.1${also_on:+ $also_on}
    bind interfaces only = yes
    disable netbios = yes
    server min protocol = SMB2
    map to guest = never
    passdb backend = tdbsam:$dir/private/passdb.tdb
    private dir = $dir/private
    lock directory = $dir/lock
    state directory = $dir/state
    cache directory = $dir/cache
    pid directory = $dir/pid
    ncalrpc dir = $dir/ncalrpc
    log file = $dir/log/smbd.log
    max log size = 0
    load printers = no
    printing = bsd
    printcap name = /dev/null
    disable spoolss = yes
[share]
    path = $dir/share
    read only = no
    guest ok = no
    valid users = root
CONF
    printf '%s\n%s\n' "$password" "$password" |
        timeout 10 smbpasswd -c "$dir/smb.conf" -s -a root >"$dir/log/smbpasswd.log" 2>&1 || exit 1
    setsid smbd --foreground --no-process-group -s "$dir/smb.conf" </dev/null >"$dir/log/smbd.out" 2>&1 &
    echo $! >"$dir/smbd.pid"
    for _ in $(seq 100); do
        (exec 3<>/dev/tcp/127.0.0.1/"$port") 2>/dev/null && break
        sleep 0.1
    done
    (exec 3<>/dev/tcp/127.0.0.1/"$port") 2>/dev/null || { echo "smbd did not listen on $port" >&2; exit 1; }

    export XDG_RUNTIME_DIR="$dir/run" HOME="$dir/run" XDG_CONFIG_HOME="$dir/run/config" QV_SMB_TEST_ENV="$dir"
    mkdir -p "$XDG_CONFIG_HOME"
    address=$(timeout 10 dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=3 3>"$dir/dbus.pid" </dev/null) || exit 1
    {
        printf 'DBUS_SESSION_BUS_ADDRESS=%s\n' "$address"
        printf 'XDG_RUNTIME_DIR=%s\n' "$XDG_RUNTIME_DIR"
    } >"$dir/env"
    ;;
stop-smbd | stop)
    if [ "$command" = stop ]; then
        mountpoint -q "$dir/run/gvfs" 2>/dev/null && timeout 5 fusermount3 -u -z "$dir/run/gvfs"
        for pid in $(marked); do stop_pid "$pid"; done
        rm -f "$dir/dbus.pid"
    fi
    if [ -f "$dir/smbd.pid" ]; then
        smbd_pid=$(cat "$dir/smbd.pid")
        pids=$(descendants "$smbd_pid")
        stop_pid "$smbd_pid"
        for pid in $pids; do stop_pid "$pid"; done
        rm -f "$dir/smbd.pid"
    fi
    ;;
*)
    echo "usage: $0 start DIR PORT PASSWORD [ADDRESS] | stop-smbd DIR | stop DIR" >&2
    exit 2
    ;;
esac
