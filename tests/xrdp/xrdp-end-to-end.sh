#!/bin/bash
# The drive agent and the FreeRDP addin through a real xrdp session on
# 127.0.0.1: xrdp and xrdp-sesman of this machine's packages with
# configurations of the test's own, a test user whose session starts qvdmp
# as the desktop's autostart entry does (an Xfce desktop with Thunar open on
# the drive where Xfce is installed, else a terminal), a private Samba share
# (smb-test-env.sh) and xfreerdp under Xvfb with libqvdmp-client.so naming
# that share with credentials from a 0600 file. Only the test's xfreerdp sees
# the addin: it runs in a mount namespace of its own where a read-only overlay
# puts the addin into FreeRDP's addin folder; the machine's files stay as they
# are, an installed addin included. The session is opened by a client without
# the addin first: the agent keeps looking for its channel and says once why
# it has none. Checks, inside the session:
# the H: link and a file read and written through it, the bookmark's display
# name, the addin's "H: connected", the drive removed when xfreerdp is killed,
# a new handshake and the drive back with a new xfreerdp, and the failure
# number with a wrong password.
#
# Usage: xrdp-end-to-end.sh AGENT ADDIN SMB_ENV_SCRIPT CHANNEL_INI [PRELOAD]
#   PRELOAD: a sanitizer runtime the FreeRDP client must load first for an
#   instrumented addin. QV_XRDP_SCREENSHOT=FILE keeps a picture of the client.
#   QV_XRDP_DESKTOP=terminal: the terminal's session even where Xfce is installed.
# Exit 77 (skipped) only where it cannot run: not root, no /dev/fuse. Leaves
# the machine as it found it: the user, the processes, what the session left in /tmp.
set -u

agent=${1:?agent} addin=${2:?addin} smb_env=${3:?smb-test-env.sh} channel_ini=${4:?xrdp-channels.ini}
preload=${5:-}
# The FreeRDP client of the release the addin is built for, and the folder it
# loads addins from (the build tells both: QV_XFREERDP, QV_FREERDP_ADDIN_DIR).
xfreerdp=${QV_XFREERDP:?QV_XFREERDP: the FreeRDP client, e.g. /usr/bin/xfreerdp3}
addin_dir=${QV_FREERDP_ADDIN_DIR:?QV_FREERDP_ADDIN_DIR: its addin folder, e.g. /usr/lib/x86_64-linux-gnu/freerdp3}

[ "$(id -u)" -eq 0 ] || { echo "SKIPPED: the xrdp test needs root (a test user, xrdp-sesman, Samba)"; exit 77; }
(exec 3<>/dev/fuse) 2>/dev/null || { echo "SKIPPED: FUSE is not available (/dev/fuse cannot be opened)"; exit 77; }
for program in /usr/sbin/xrdp /usr/sbin/xrdp-sesman "$xfreerdp" /usr/bin/Xvfb /usr/bin/xterm \
    /usr/bin/dbus-run-session /usr/libexec/gvfsd-smb; do
    [ -x "$program" ] || { echo "FAIL: $program is missing: run scripts/install-deps.sh"; exit 1; }
done

source "$(dirname "$0")/../support/end-to-end.sh"
# What xrdp-sesman makes in /run and the test takes away again: the folders it
# finds missing.
made_by_sesman=()
for folder in /run/xrdp $xrdp_sockdir; do [ -e "$folder" ] || made_by_sesman=("$folder" "${made_by_sesman[@]}"); done
w=$(mktemp -d /tmp/qvxrdp.XXXXXX)
chmod 755 "$w"
user=qvx$(basename "$w" | tr -dc 'a-z0-9' | tail -c 6)
password="Qv-test pass 1"
rdp_password="Rdp-$RANDOM-$RANDOM"
home=$w/home
declare -a pids=()

as_user() { runuser -u "$user" -- "$@"; }

cleanup() {
    set +e
    [ -n "${client_pid:-}" ] && stop_pid "$client_pid"
    # The session: every process of the test's own user, by pid.
    for pid in $(ps -o pid= -u "$user" 2>/dev/null); do stop_pid "$pid"; done
    for pid in "${pids[@]}"; do stop_pid "$pid"; done
    # GVfs's mount, and the drive mount xrdp's channel server makes in every session's home.
    for mount in "$home/run/gvfs" "$home/thinclient_drives"; do
        mountpoint -q "$mount" 2>/dev/null && fusermount3 -u -z "$mount"
    done
    "$smb_env" stop "$w/smb" >/dev/null 2>&1
    # What a killed Xfce session manager leaves in /tmp: its ICE sockets and
    # authority file, and the sockets' folder where the session made it.
    if id "$user" >/dev/null 2>&1; then
        find /tmp/.ICE-unix -mindepth 1 -maxdepth 1 -user "$user" -delete 2>/dev/null
        find /tmp -maxdepth 1 -name '.xfsm-ICE-*' -user "$user" -delete
        # xrdp 0.10's folder of the user's sockets, should the killed session leave it.
        rm -rf "${xrdp_sockdir:?}/$(id -u "$user")"
        userdel "$user" >/dev/null 2>&1
    fi
    # The folders the test found missing, with whatever the session left in them.
    for folder in "${made_by_sesman[@]}"; do rm -rf -- "$folder"; done
    [ "$ice_folder_was_there" = no ] && rmdir /tmp/.ICE-unix 2>/dev/null
    if [ -n "${QV_XRDP_KEEP:-}" ]; then echo "kept: $w"; else rm -rf "$w"; fi
}
ice_folder_was_there=no
[ -e /tmp/.ICE-unix ] && ice_folder_was_there=yes
trap cleanup EXIT

if sesman_listening; then echo "FAIL: something listens at $sesman_at already (another xrdp-sesman?)"; exit 1; fi

# --- the share, the user, the addin ---------------------------------------
smb_port=$(free_port)
"$smb_env" start "$w/smb" "$smb_port" "$password" >"$w/smb-env.log" 2>&1 || { echo "FAIL: Samba did not start"; cat "$w/smb-env.log"; exit 1; }
echo "hello from the share" >"$w/smb/share/hello.txt"

useradd -M -d "$home" -s /bin/sh "$user" || { echo "FAIL: useradd $user"; exit 1; }
mkdir -p "$home"
echo "$user:$rdp_password" | chpasswd
mkdir -p "$w/bin" "$w/registry"
cp "$agent" "$w/bin/qvdmp"
chmod 755 "$w/bin/qvdmp"
printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvane\\Velgrade]\n"Debug"=dword:00000003\n' >"$w/registry/HKLM.reg"
chmod -R a+rX "$w/registry"
# The session's desktop: Xfce with Thunar open on drive H: where its programs
# are installed (QV_XRDP_DESKTOP=terminal asks for the terminal anyway), else a
# terminal that keeps listing the drives. Both start qvdmp once, with the
# test's environment: Xfce through the user's copy of the package's autostart
# entry (it hides the machine's, should the package be installed), the
# terminal's session itself.
desktop=terminal
if [ "${QV_XRDP_DESKTOP:-}" != terminal ]; then
    desktop=xfce
    for program in xfce4-session xfwm4 xfdesktop xfce4-panel thunar; do
        command -v "$program" >/dev/null || desktop=terminal
    done
fi
say "the session's desktop: $desktop"
agent_command="$w/bin/qvdmp -i -logtofile"
cat >"$home/startwm.sh" <<SESSION
#!/bin/sh
# The session of the test user: its own runtime folder and session bus (GVfs).
export XDG_RUNTIME_DIR=\$HOME/run XDG_CONFIG_HOME=\$HOME/.config
mkdir -p -m 700 \$XDG_RUNTIME_DIR
mkdir -p \$XDG_CONFIG_HOME/gtk-3.0
export QUORVANE_REGISTRY=$w/registry QUORVANE_SMB_PORT=$smb_port
export QUORVANE_SYSLOG=$w/no-syslog QUORVANE_JOURNAL_SOCKET=$w/no-journal
SESSION
if [ "$desktop" = xfce ]; then
    source_dir=$(cd "$(dirname "$0")/../.." && pwd)
    xfconf=$home/.config/xfce4/xfconf/xfce-perchannel-xml
    mkdir -p "$home/.config/autostart" "$xfconf"
    sed "s#^Exec=.*#Exec=sh -c \"exec $agent_command >$home/qvdmp.out 2>\&1\"#" \
        "$source_dir/packaging/xdg/qvdmp.desktop" >"$home/.config/autostart/qvdmp.desktop"
    printf '[Desktop Entry]\nType=Application\nName=Drive H:\nExec=%s\nNoDisplay=true\n' \
        "$home/open-drive.sh" >"$home/.config/autostart/open-drive.desktop"
    cat >"$home/open-drive.sh" <<'OPEN'
#!/bin/sh
# Opens Thunar on drive H: once the agent has connected it, and leaves
# $HOME/drive-window when its window is on the screen (xwininfo waits for it).
link=
until [ -n "$link" ]; do
    sleep 0.5
    link=$(ls -d "$XDG_RUNTIME_DIR"/quorvane/drives/*/H: 2>/dev/null | head -1)
done
thunar "$link"
until xwininfo -name 'H: - Thunar' 2>/dev/null | grep -q IsViewable; do sleep 0.5; done
touch "$HOME/drive-window"
OPEN
    chmod 755 "$home/open-drive.sh"
    # The panel as Debian sets it up, without asking on its first start; the
    # icon theme that is installed; Thunar with its shortcuts and a detailed list.
    cp /etc/xdg/xfce4/panel/default.xml "$xfconf/xfce4-panel.xml"
    cat >"$xfconf/xsettings.xml" <<'XSETTINGS'
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xsettings" version="1.0">
  <property name="Net" type="empty">
    <property name="IconThemeName" type="string" value="Adwaita"/>
  </property>
</channel>
XSETTINGS
    cat >"$xfconf/thunar.xml" <<'THUNAR'
<?xml version="1.0" encoding="UTF-8"?>
<channel name="thunar" version="1.0">
  <property name="last-view" type="string" value="ThunarDetailsView"/>
  <property name="last-side-pane" type="string" value="ThunarShortcutsPane"/>
  <property name="last-window-width" type="int" value="760"/>
  <property name="last-window-height" type="int" value="430"/>
</channel>
THUNAR
    echo 'exec dbus-run-session -- xfce4-session' >>"$home/startwm.sh"
else
    cat >>"$home/startwm.sh" <<SESSION
exec dbus-run-session -- sh -c '$agent_command >\$HOME/qvdmp.out 2>&1 &
    exec xterm -geometry 100x30+10+10 -fa Monospace -fs 11 -e sh -c "while :; do clear; echo \\"\\\$ ls -l drives/ drives/H:/\\"; cd \\\$XDG_RUNTIME_DIR/quorvane/drives/* 2>/dev/null && ls -l . H:/ 2>&1; cd; sleep 1; done"'
SESSION
fi
chown -R "$user:" "$home"
chmod 755 "$home/startwm.sh"

# The layer the client's overlay puts over the addin folder's parent.
addin_folder_state() { ls -la --time-style=full-iso "$addin_dir" 2>&1; }
addin_folder_before=$(addin_folder_state)
mkdir -p "$w/addin-layer/$(basename "$addin_dir")"
install -m 644 "$addin" "$w/addin-layer/$(basename "$addin_dir")/libqvdmp-client.so"

# --- xrdp on 127.0.0.1 with the channel setting as the package ships it ----
xrdp_port=$(free_port)
sed -e "s#^port=3389\$#port=tcp://127.0.0.1:$xrdp_port#" -e "s#^LogFile=.*#LogFile=$w/xrdp.log#" \
    -e 's/^EnableSyslog=.*/EnableSyslog=false/' -e 's/^LogLevel=.*/LogLevel=DEBUG/' /etc/xrdp/xrdp.ini >"$w/xrdp.ini"
setting=$(grep -v '^[;#[]' "$channel_ini" | grep -m1 '=')
sed -i "/^\[Channels\]/a $setting" "$w/xrdp.ini"
sed -e "s#^LogFile=.*#LogFile=$w/sesman.log#" -e 's/^EnableSyslog=.*/EnableSyslog=false/' \
    /etc/xrdp/sesman.ini >"$w/sesman.ini"

setsid /usr/sbin/xrdp-sesman -n -c "$w/sesman.ini" >"$w/sesman.out" 2>&1 </dev/null &
pids+=($!)
setsid /usr/sbin/xrdp -n -c "$w/xrdp.ini" >"$w/xrdp.out" 2>&1 </dev/null &
pids+=($!)
display=$(free_display)
Xvfb ":$display" -screen 0 1100x760x24 -nolisten tcp >"$w/xvfb.out" 2>&1 </dev/null &
pids+=($!)
# A loaded machine (the other tests run beside this one) can take a while to start all three.
listening() { ss -ltnH "sport = :$1" | grep -q .; }
all_started() { listening "$xrdp_port" && sesman_listening && [ -e "/tmp/.X11-unix/X$display" ]; }
if ! wait_for 30 all_started; then
    listening "$xrdp_port" || echo "FAIL: xrdp is not listening on port $xrdp_port"
    sesman_listening || echo "FAIL: xrdp-sesman is not listening at $sesman_at"
    [ -e "/tmp/.X11-unix/X$display" ] || echo "FAIL: Xvfb has no socket for display :$display"
    tail "$w"/*.out
    exit 1
fi

printf 'username = root\npassword = %s\n' "$password" >"$w/credentials"
chmod 600 "$w/credentials"

start_client() {  # start_client TAG [no-addin]: xfreerdp with the addin, its output in $w/client-TAG.out
    local env=(DISPLAY=":$display" ASAN_OPTIONS=detect_leaks=0)
    local channel=("/vc:qvdmp,share:H:Home=smb://127.0.0.1/share,credentials:$w/credentials")
    [ "${2:-}" = no-addin ] && channel=()
    [ -n "$preload" ] && env+=(LD_PRELOAD="$preload")
    # unshare: a mount namespace of the client's own, where the addin is seen; the
    # overlay goes when the namespace's last process ends. Every step execs, so
    # client_pid is xfreerdp's. stdbuf: FreeRDP's logger writes its information
    # lines to a buffered standard output.
    setsid unshare --mount --propagation private -- sh -c \
        'mount -t overlay -o "ro,lowerdir=$1:$2" qvaddin "$2" || exit 1; shift 2; exec "$@"' sh \
        "$w/addin-layer" "$(dirname "$addin_dir")" env "${env[@]}" stdbuf -oL "$xfreerdp" /v:127.0.0.1:"$xrdp_port" /u:"$user" /p:"$rdp_password" /cert:ignore /sec:tls \
        /size:1024x700 /log-level:INFO "${channel[@]}" >"$w/client-$1.out" 2>&1 </dev/null &
    client_pid=$!
    client_started=$(date +%s.%N)
}
stop_client() { stop_pid "$client_pid"; wait "$client_pid" 2>/dev/null; client_pid=""; }
agent_log() { cat "$home"/run/quorvane/QVATDM.log 2>/dev/null; }
drives() { ls -d "$home"/run/quorvane/drives/* 2>/dev/null | head -1; }
link_there() { [ -n "$(drives)" ] && [ -L "$(drives)/H:" ]; }
link_gone() { ! link_there; }
count_in_log() { agent_log | grep -c "$1"; }

# --- 0. the session opened by a client without the addin ------------------
start_client plain no-addin
check "a client without the addin: the agent finds no channel at start" \
    wait_for 60 sh -c "grep -q 'Failed to create server channel' '$home/run/quorvane/QVATDM.log' 2>/dev/null"
# The channel of an attached client is tried for 10 s, then left alone until another client comes.
check "the agent says once that the client offers no channel" \
    wait_for 30 sh -c "[ \$(grep -c 'offers no channel QVDMP' '$home/run/quorvane/QVATDM.log') -eq 1 ]"
sleep 3
check "and says it only once" test "$(count_in_log 'offers no channel QVDMP')" -eq 1
stop_client

# --- 1. a client with the addin comes back to that session -----------------
start_client first
check "xfreerdp logs \"H: connected\"" wait_for 60 grep -q 'H: connected' "$w/client-first.out"
say "  reconnection with the addin to H: connected: $(since "$client_started") s"
check "the H: link is in the session's drive folder" wait_for 10 link_there
# A read through the new link has answered EIO for a moment after the link
# appeared, right after the same share had been unmounted and mounted again.
reads_share() { as_user sh -c "grep -q 'hello from the share' '$(drives)/H:/hello.txt'"; }
check "a file of the share reads through H:" wait_for 5 reads_share
check "a file written through H: lands in the share" sh -c "runuser -u '$user' -- sh -c 'echo written-in-session >\"$(drives)/H:/from-session.txt\"' && grep -q written-in-session '$w/smb/share/from-session.txt'"
check "the bookmark carries the display name \"Home (H:)\"" wait_for 10 grep -q ' Home (H:)$' "$home/.config/gtk-3.0/bookmarks"
check "the session runs one agent" test "$(pgrep -c -x -u "$user" qvdmp)" -eq 1
if [ -n "${QV_XRDP_SCREENSHOT:-}" ]; then
    # Thunar's window is mapped before it has listed the share and before
    # xfreerdp has drawn it.
    [ "$desktop" = xfce ] && { wait_for 60 test -e "$home/drive-window" || say "  Thunar's window did not come"; }
    sleep 3
    window="FreeRDP: 127.0.0.1:$xrdp_port"
    DISPLAY=":$display" xwininfo -name "$window" >/dev/null 2>&1 || window=root
    DISPLAY=":$display" import -window "$window" "$QV_XRDP_SCREENSHOT" && say "  screenshot: $QV_XRDP_SCREENSHOT"
fi

# --- 2. the client leaves: the drive goes --------------------------------
inits=$(count_in_log 'got init reply')
stop_client
left=$(date +%s.%N)
check "the drive is removed after xfreerdp is killed" wait_for 15 link_gone
say "  drive removed $(since "$left") s after the client was killed"
check "the agent ran its disconnect handling" sh -c "grep -q 'ServerChannel::Disconnect' '$home/run/quorvane/QVATDM.log'"

# --- 3. a new client: a new handshake, the drive back ---------------------
start_client second
check "a new xfreerdp: \"H: connected\" again" wait_for 60 grep -q 'H: connected' "$w/client-second.out"
say "  reconnection to H: connected: $(since "$client_started") s"
check "a new handshake" test "$(count_in_log 'got init reply')" -gt "$inits"
check "the H: link is back" wait_for 10 link_there
check "the share reads through the H: link again" wait_for 5 reads_share
stop_client
wait_for 15 link_gone

# --- 4. a wrong password: the failure and its number ----------------------
printf 'username = root\npassword = wrong\n' >"$w/credentials"
start_client wrong
check "a wrong password: the addin logs the failure with its number" \
    wait_for 60 grep -q 'H: not connected: the agent refused it (1)' "$w/client-wrong.out"
check "no H: link with the wrong password" link_gone
check "the password never reaches the agent's log" sh -c "! grep -q 'Qv-test' '$home/run/quorvane/QVATDM.log'"
stop_client
check "the machine's addin folder is as the test found it" test "$(addin_folder_state)" = "$addin_folder_before"

if [ "$fail" -ne 0 ]; then
    for f in "$w"/client-*.out "$home/qvdmp.out" "$home/run/quorvane/QVATDM.log" "$w/xrdp.log" "$w/sesman.log"; do
        [ -f "$f" ] && { echo "----- $f"; tail -60 "$f"; }
    done
fi
say "$pass passed, $fail failed"
[ "$fail" -eq 0 ]
