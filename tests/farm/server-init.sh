#!/bin/bash
# The first process of one terminal server of the farm test, started by
#   unshare --net --mount --pid --uts --fork --kill-child --mount-proc server-init.sh NAME ADDRESS DIR AGENT
# in namespaces of its own: its host name, a /run and a /tmp of its own (xrdp's
# sockets, the X displays and their locks, utmp), its own /proc (the agent
# counts this server's sessions only) and a network with the address
# ADDRESS/24 on eth0, which the test moves in from the host. Then it runs
# xrdp-sesman, xrdp and qvalbservice with the configurations of DIR
# (sesman.ini, xrdp.ini, registry/) until the test kills it: the namespaces, the
# processes of the sessions and their mounts end with it.
set -u

name=${1:?name} address=${2:?address} dir=${3:?directory} agent=${4:?qvalbservice}

hostname "$name"
mount -t tmpfs -o mode=755 run /run || exit 1
mount -t tmpfs -o mode=1777 tmp /tmp || exit 1
mkdir -m 1777 /run/lock /tmp/.X11-unix /tmp/.ICE-unix
mkdir -m 755 /run/xrdp /run/user
install -m 664 -g utmp /dev/null /run/utmp

ip link set lo up
for _ in $(seq 100); do ip link show eth0 >/dev/null 2>&1 && break; sleep 0.1; done
ip addr add "$address/24" dev eth0 && ip link set eth0 up || { echo "$name: no eth0" >&2; exit 1; }

/usr/sbin/xrdp-sesman -n -c "$dir/sesman.ini" >"$dir/sesman.out" 2>&1 </dev/null &
/usr/sbin/xrdp -n -c "$dir/xrdp.ini" >"$dir/xrdp.out" 2>&1 </dev/null &
QUORVANE_REGISTRY=$dir/registry QUORVANE_UNIT_DIR=$dir QUORVANE_SYSLOG=$dir/no-syslog \
    QUORVANE_JOURNAL_SOCKET=$dir/no-journal "$agent" -debug >"$dir/agent.out" 2>&1 </dev/null &
# The first process of the namespace: it also reaps the sessions' orphans.
while :; do wait; sleep 1; done
