#!/usr/bin/env bash
# Builds the Debian packages (scripts/package.sh, lintian included), installs
# them with apt-get on this machine without questions (the load balancer
# preseeded) and checks that the files are in place, the man pages are found,
# the unit verifies and is sandboxed, and the agent, run as its own user the
# way the unit runs it, answers and lets the preseeded load balancer create;
# that postinst, dpkg-reconfigure and purge change the agent's registry
# folder as the agent's user (root's own qvreg is refused there), and that a
# registry of the layout before that folder is taken over; then removes them
# (only the settings may stay) and purges them (nothing may stay). Leaves the
# machine as it found it: packages apt-get added for them are purged at the
# end. Needs root; refuses to run where a package of ours is installed
# already.
#   --prebuilt   check the packages already in build-package/ instead
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(quorvane-common quorvane-lb-agent quorvane-drive-agent quorvane-rdp-client quorvane-broker)
out=${QV_PACKAGE_DIR:-build-package}
registry=/var/lib/quorvane/registry
service_folder=$registry/qvalbservice
service_hive=$service_folder/HKLM.reg
service_key='HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\qvalbService'
as_owner=/usr/lib/quorvane/qvreg-as-owner
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }

[ "$(id -u)" -eq 0 ] || { echo "check-packages: needs root (it installs packages)" >&2; exit 1; }
for p in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed\|config-files'; then
    echo "check-packages: $p is on this machine already; purge it first" >&2; exit 1
  fi
done

[ "${1:-}" = --prebuilt ] || bash scripts/package.sh

# What the packages may change, before, after removal and after purge: the
# file system outside package management's own books, and the package list.
snapshot() {
  find /etc /usr /lib /var/lib /opt -xdev \
    \( -path /var/lib/dpkg -o -path /var/lib/apt -o -path /var/lib/ucf -o -path /var/lib/systemd/catalog \
       -o -path /var/lib/systemd/deb-systemd-user-helper-enabled -o -path /var/lib/man-db \) -prune -o \
    \( -path /etc/passwd- -o -path /etc/group- -o -path /etc/shadow- -o -path /etc/gshadow- \) -prune -o -print |
    LC_ALL=C sort
}
installed_packages() { dpkg-query -W -f='${binary:Package} ${db:Status-Abbrev}\n' | awk '$2 ~ /^.i/ {print $1}' | LC_ALL=C sort; }
work=$(mktemp -d)
agent=
# unshare --fork ignores SIGTERM itself: the agent is its child, and a killed
# unshare takes the agent with it (--kill-child).
stop_agent() { pkill -TERM -P "$agent" 2>/dev/null; timeout 10 tail --pid="$agent" -f /dev/null || kill -KILL "$agent" 2>/dev/null; wait "$agent" 2>/dev/null; }
trap '[ -z "$agent" ] || stop_agent; rm -rf "$work"' EXIT
snapshot > "$work/before"
installed_packages > "$work/packages-before"

export DEBIAN_FRONTEND=noninteractive
# The load balancer the installation asks for, answered beforehand.
balancer=127.0.0.2
echo "quorvane-lb-agent quorvane-lb-agent/allow string $balancer" | debconf-set-selections
apt-get install -y --no-install-recommends "./$out/"*.deb

# Files in place. The addin is in the addin folder of the FreeRDP it is built for.
if pkg-config --exists freerdp3; then
  addin_dir=$(pkg-config --variable=plugindir freerdp3)
else
  addin_dir=$(pkg-config --variable=libdir freerdp2)/freerdp2
fi
for f in /usr/sbin/qvalbservice /usr/bin/qvalb-client /usr/bin/qvdmp /usr/bin/qvdmp-peer \
         /usr/lib/quorvane/qvdmp-session-event /usr/sbin/qvreg "$as_owner" /usr/sbin/qvalb-broker; do
  [ -x "$f" ] && ok "$f" || fail "$f is missing or not executable"
done
for f in /lib/systemd/system/qvalbService.service /etc/xdg/autostart/qvdmp.desktop \
         /usr/share/quorvane/xrdp/xrdp-channels.ini /usr/share/icons/hicolor/scalable/apps/qvdmp.svg \
         "$addin_dir/libqvdmp-client.so" /lib/systemd/system/qvalb-broker.service /etc/default/qvalb-broker; do
  [ -f "$f" ] && ok "$f" || fail "$f is missing"
done
getent passwd quorvane >/dev/null && ok "user quorvane" || fail "no user quorvane"
id -nG qvalb-broker 2>/dev/null | grep -qw haproxy && ok "user qvalb-broker in the group haproxy" ||
  fail "qvalb-broker: $(id qvalb-broker 2>&1)"
[ "$(stat -c '%U %a %s' /var/lib/qvalb-broker/users.map 2>/dev/null)" = "qvalb-broker 644 0" ] &&
  ok "the broker's empty map file" || fail "/var/lib/qvalb-broker/users.map: $(ls -la /var/lib/qvalb-broker 2>&1)"
[ "$(stat -c '%U:%G %a' "$registry" 2>/dev/null)" = "root:root 755" ] && ok "$registry root:root 0755" ||
  fail "$registry: $(stat -c '%U:%G %a' "$registry" 2>&1)"
[ "$(stat -c '%U:%G %a' "$service_folder" 2>/dev/null)" = "quorvane:quorvane 755" ] &&
  ok "$service_folder quorvane:quorvane 0755" || fail "$service_folder: $(stat -c '%U:%G %a' "$service_folder" 2>&1)"
grep -qx "\"allow\"=\"$balancer\"" "$service_hive" && ok "the preseeded answer is stored as \"allow\"" ||
  fail "\"allow\" is not $balancer: $(cat "$service_hive")"
[ "$(stat -c %U "$service_hive")" = quorvane ] && ok "postinst wrote it as quorvane" ||
  fail "postinst wrote $service_hive as $(stat -c %U "$service_hive")"
# Root's own qvreg does not work in a folder of another user; qvreg-as-owner
# runs it as that user.
if message=$(qvreg set "$service_key" allow 10.9.9.9 2>&1); then
  fail "root's qvreg wrote the folder of quorvane"
else
  case $message in
    *"belongs to the user quorvane: written only as that user"*) ok "root's qvreg is refused the folder of quorvane" ;;
    *) fail "root's qvreg: $message" ;;
  esac
fi
[ "$("$as_owner" get "$service_key" allow)" = "$balancer" ] && ok "qvreg-as-owner reads it back" ||
  fail "qvreg-as-owner get: $("$as_owner" get "$service_key" allow 2>&1)"
for page in qvalbservice qvalb-client qvdmp qvdmp-peer qvreg qvalb-broker; do
  where=$(man -w "$page" 2>&1) && ok "man -w $page: $where" || fail "man -w $page: $where"
done
# Minimal images (debian:*-slim) tell dpkg to leave man pages out.
if excluded=$(grep -rs 'path-exclude.*/usr/share/man' /etc/dpkg/dpkg.cfg.d); then
  echo "note: this machine's dpkg leaves man pages out ($excluded)"
fi

# Enabled the Debian way; started too where systemd runs.
# (systemctl reads the enablement from disk where no systemd runs.)
state=$(systemctl is-enabled qvalbService.service 2>&1) && ok "qvalbService $state" || fail "qvalbService: $state"
state=$(systemctl is-enabled qvalb-broker.service 2>&1) && ok "qvalb-broker $state" || fail "qvalb-broker: $state"
if [ -d /run/systemd/system ]; then
  systemctl is-active --quiet qvalbService && ok "qvalbService running" || fail "qvalbService not running"
else
  echo "note: systemd is not running here, so the service was enabled but not started"
fi

# The unit verifies. Without a running systemd, systemd-analyze still loads
# the unit and its dependencies from disk; the one complaint it may add is
# that it cannot talk to the manager (no bus), which says nothing of the unit.
# The sandbox of each unit: at most 2.0 (0 is best, 10 worst).
for unit in /lib/systemd/system/qvalbService.service /lib/systemd/system/qvalb-broker.service; do
  verify=$(systemd-analyze verify "$unit" 2>&1) && status=0 || status=$?
  remaining=$(printf '%s\n' "$verify" | grep -v -e '^$' -e 'Failed to connect to bus' -e 'System has not been booted with systemd' || true)
  [ -z "$verify" ] || printf 'systemd-analyze verify said:\n%s\n' "$verify"
  if [ -z "$remaining" ]; then ok "systemd-analyze verify $unit (status $status)"; else fail "systemd-analyze verify $unit: $verify"; fi
  exposure=$(systemd-analyze security --offline=true --no-pager "$unit" 2>/dev/null | sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
  if systemd-analyze security --offline=true --threshold=20 --no-pager "$unit" >/dev/null 2>&1; then
    ok "systemd-analyze security $unit: $exposure"
  else
    fail "systemd-analyze security $unit: ${exposure:-no figure} (more than 2.0)"
  fi
done

# The installed agent run as the unit runs it, where systemd cannot start it:
# its user, no capabilities, no new privileges, a /proc of its own, a
# private /tmp (no user namespace: the unit has none, so that the sessions
# request sees whose processes a session runs). It answers get, lets
# the preseeded load balancer create and refuses any other address; another
# local user may read the figures only.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$as_owner" set "$service_key" port "$port"
unshare --mount --pid --ipc --uts --fork --kill-child=SIGTERM --mount-proc -- sh -c '
  mount -t tmpfs -o mode=1777 tmpfs /tmp &&
  exec setpriv --reuid=quorvane --regid=quorvane --clear-groups --inh-caps=-all --bounding-set=-all --no-new-privs -- \
    env QUORVANE_REGISTRY='"$registry"' /usr/sbin/qvalbservice -debug' >"$work/agent.log" 2>&1 &
agent=$!
ask() { printf '%s' "$2" | timeout 10 nc -N -s "$1" 127.0.0.1 "$port" 2>/dev/null || true; }
reply=
for _ in $(seq 100); do
  reply=$(ask 127.0.0.1 '<qvalbreq type="get"><qvalbinfo></qvalbinfo></qvalbreq>')
  [ -z "$reply" ] || break
  sleep 0.2
done
runs_as=$(ps -o user=,comm= --ppid "$agent" | tr -s ' ' || true)
[ "$runs_as" = "quorvane qvalbservice" ] && ok "the agent runs as quorvane" || fail "the agent runs as: $runs_as"
case $reply in
  *'type="get"'*) ok "get answered in the sandbox" ;;
  *) fail "get in the sandbox: ${reply:-no answer}; $(cat "$work/agent.log")" ;;
esac
create='<qvalbreq type="create"><replyfreq>30000</replyfreq><percentchange>5</percentchange><samplerate>3000</samplerate><windowsize>1</windowsize><host>127.0.0.1</host><port>9</port><id>1</id></qvalbreq>'
reply=$(ask "$balancer" "$create")
case $reply in
  *'type="create"'*) ok "create from $balancer" ;;
  *) fail "create from $balancer: ${reply:-no answer}" ;;
esac
reply=$(ask 127.0.0.1 "$create")
case $reply in
  *'Not allowed from 127.0.0.1'*) ok "create from 127.0.0.1 refused" ;;
  *) fail "create from 127.0.0.1: ${reply:-no answer}" ;;
esac
# Another local user reads the figures, over IPv6 too, changes nothing and
# cannot take the IPv6 half of the port.
as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"; }
reply=$(printf '%s' '<qvalbreq type="admin"><samplerate>1000</samplerate><windowsize>1</windowsize><port>999</port></qvalbreq>' |
  as_nobody timeout 10 nc -N 127.0.0.1 "$port" 2>/dev/null || true)
case $reply in
  *'Not allowed from 127.0.0.1'*) ok "admin from another local user refused" ;;
  *) fail "admin from another local user: ${reply:-no answer}" ;;
esac
reply=$(printf '%s' '<qvalbreq type="get"><qvalbinfo></qvalbinfo></qvalbreq>' | as_nobody timeout 10 nc -N ::1 "$port" 2>/dev/null || true)
case $reply in
  *'type="get"'*) ok "get from another local user over ::1" ;;
  *) fail "get over ::1: ${reply:-no answer}" ;;
esac
# Exit 3: the address is in use; anything else is no answer to the question.
squat=0
as_nobody /usr/bin/python3 -c 'import errno, socket, sys
s = socket.socket(socket.AF_INET6)
s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
try:
    s.bind(("::", int(sys.argv[1])))
except OSError as e:
    sys.exit(3 if e.errno == errno.EADDRINUSE else 1)' "$port" 2>/dev/null || squat=$?
case $squat in
  3) ok "the IPv6 half of the port is the agent's" ;;
  0) fail "another local user could bind [::]:$port beside the agent" ;;
  *) fail "binding [::]:$port as another user: exit $squat" ;;
esac
stop_agent || true
agent=

# dpkg-reconfigure asks again, the stored value as the default.
printf '127.0.0.3\n' | DEBIAN_FRONTEND=teletype dpkg-reconfigure quorvane-lb-agent >/dev/null
grep -qx '"allow"="127.0.0.3"' "$service_hive" && [ "$(stat -c %U "$service_hive")" = quorvane ] &&
  ok "dpkg-reconfigure changed \"allow\" as quorvane" ||
  fail "dpkg-reconfigure: $(stat -c %U "$service_hive") $(grep -i '"allow"' "$service_hive")"

# A registry of the layout before the agent's key had a folder of its own:
# quorvane owned all of it. Configuring again gives the directory back to
# root and the old hive to the agent, whose settings stay.
rm -rf "$service_folder"
printf '%s\n' 'REGEDIT4' '' "[$service_key]" '"maxsessions"="40"' '' \
  '[HKEY_LOCAL_MACHINE\SOFTWARE\Quorvane\Velgrade]' '"Logoff application sessions"=dword:00000001' \
  > "$registry/HKLM.reg"
chown -R quorvane:quorvane "$registry"
DEBIAN_FRONTEND=noninteractive dpkg-reconfigure quorvane-lb-agent >/dev/null 2>&1
if [ "$(stat -c %U "$registry" "$service_folder" | tr '\n' ' ')" = "root quorvane " ] &&
  [ "$("$as_owner" get "$service_key" maxsessions)" = 40 ] && [ ! -e "$registry/HKLM.reg" ]; then
  ok "the old layout taken over: the agent's settings kept, quorvane's copy of the drive agent's dropped"
else
  fail "the old layout: $(ls -laR "$registry")"
fi

# Settings as the agents keep them, and one of somebody else's.
printf '%s\n' 'REGEDIT4' '' \
  '[HKEY_LOCAL_MACHINE\SOFTWARE\Quorvane\Velgrade]' '"Debug"=dword:00000003' '' \
  '[HKEY_LOCAL_MACHINE\SOFTWARE\Other]' '"kept"="yes"' '' > "$registry/HKLM.reg"
"$as_owner" set "$service_key" port 4000

# Remove: only settings stay (the registry, the conffile of the autostart
# entry, and systemd's record of the service being enabled).
apt-get remove -y "${packages[@]}"
snapshot > "$work/removed"
echo "left after remove:"; comm -13 "$work/before" "$work/removed" | sed 's/^/  /'
left=$(comm -13 "$work/before" "$work/removed" | grep -v -x -e /var/lib/quorvane -e "$registry" -e "$registry/HKLM.reg" -e "$registry/HKLM.reg.lock" \
  -e "$service_folder" -e "$service_hive" -e "$service_hive.lock" \
  -e /etc/xdg/autostart/qvdmp.desktop -e '/var/lib/systemd/deb-systemd-helper-enabled.*' \
  -e '/var/lib/systemd/deb-systemd-helper-masked.*' -e /etc/systemd/system/multi-user.target.wants \
  -e /etc/systemd/system/multi-user.target.wants/qvalbService.service -e /etc/systemd/system/qvalbService.service \
  -e /etc/default/qvalb-broker -e /var/lib/qvalb-broker -e /var/lib/qvalb-broker/users.map \
  -e /etc/systemd/system/multi-user.target.wants/qvalb-broker.service || true)
[ -z "$left" ] && ok "remove left only the settings" || fail "remove left more than the settings: $left"
grep -q '"port"="4000"' "$service_hive" && ok "remove kept the settings" || fail "remove lost the settings"

# Installed again, the packages find their settings; purging one agent then
# takes its keys out of the shared registry, nobody else's.
apt-get install -y --no-install-recommends "./$out/"*.deb
grep -q '"port"="4000"' "$service_hive" && ok "reinstalled over the kept settings" || fail "settings lost on reinstall"
apt-get purge -y quorvane-lb-agent
# Root's qvreg is refused the folder of quorvane: its key went as quorvane.
[ ! -e "$service_folder" ] && ok "purging quorvane-lb-agent took its key out as quorvane, and its folder" ||
  fail "left after purging quorvane-lb-agent: $(ls -laR "$service_folder")"
[ "$(stat -c '%U:%G' "$registry" "$registry/HKLM.reg" | sort -u)" = root:root ] &&
  ok "the registry stays root's" || fail "registry owners: $(ls -la "$registry")"
if grep -qi 'qvalbService' "$registry/HKLM.reg" || ! grep -q 'Velgrade' "$registry/HKLM.reg" || ! grep -q '"kept"' "$registry/HKLM.reg"; then
  fail "purging quorvane-lb-agent: $(cat "$registry/HKLM.reg")"
else
  ok "purging quorvane-lb-agent took out its key only"
fi

mapfile -t present < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null |
                       awk '$2 != "not-installed" {print $1}')
apt-get purge -y "${present[@]}"
snapshot > "$work/purged"
diff=$(diff "$work/before" "$work/purged" || true)
[ -z "$diff" ] && ok "purge left nothing" || fail "purge left: $diff"
echo "note: the system users quorvane and qvalb-broker stay, as Debian leaves system users"

# Packages apt-get added for ours go again.
installed_packages > "$work/packages-after"
added=$(comm -13 "$work/packages-before" "$work/packages-after")
if [ -n "$added" ]; then
  echo "purging what the packages pulled in: $added"
  # shellcheck disable=SC2086
  apt-get purge -y $added
fi

if ((failures)); then echo "check-packages: $failures failure(s)" >&2; exit 1; fi
echo "check-packages: all checks passed"
