#!/usr/bin/env bash
# Installs the Debian packages of one of the project's jobs:
#   scripts/install-deps.sh             the test suite's (every program, the servers its
#                                       tests run privately, Wine, the cross compilers)
#   scripts/install-deps.sh --agent     the agent's build (qvalbservice and qvalb-client)
#   scripts/install-deps.sh PACKAGE...  the packages named
#   --list                              prints the packages instead of installing them
#   --release=N                         names the packages of Debian N (12 or 13) rather
#                                       than of the release /etc/os-release names
# It says how many packages it adds and why before it installs them. Nothing it
# installs is started or left enabled: while apt-get runs, a policy-rc.d that
# answers 101 denies every start, and a unit the install enabled that was not
# enabled before is disabled again (a unit the machine had enabled stays so).
set -euo pipefail

agent_packages=(build-essential cmake ninja-build libasio-dev)
test_packages=(
  build-essential cmake ninja-build pkg-config ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  libasio-dev libpugixml-dev
  qt6-base-dev libglib2.0-dev libx11-dev libsmbclient-dev
  samba gvfs-backends gvfs-fuse gvfs-daemons dbus dbus-daemon fuse3
  clang clang-format clang-tidy
  curl netcat-openbsd haproxy python3 iproute2
  xrdp xorgxrdp xvfb xauth x11-utils xterm imagemagick
  # the xrdp test's session desktop, Xfce with Thunar on the drive (without it: a terminal)
  xfce4-session xfwm4 xfdesktop4 xfce4-panel thunar
  systemd debhelper dpkg-dev lintian man-db
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-tools wine64 wine googletest nsis
)

# The names that differ between the supported releases: FreeRDP 2 on Debian 12,
# FreeRDP 3 on Debian 13, and the sanitizer runtime of each release's clang.
release_packages() {
  case $1 in
    12) echo freerdp2-x11 freerdp2-dev libwinpr2-dev libclang-rt-14-dev ;;
    13) echo freerdp3-x11 freerdp3-dev libwinpr3-dev libclang-rt-19-dev ;;
    *) echo "install-deps: Debian $1 is not supported (12 and 13 are)" >&2; return 1 ;;
  esac
}

list=0
release=
packages=()
why="the test suite: xrdp, Samba, HAProxy, the farm's namespaces and bridge (iproute2), Wine, cross compilers, Qt, clang, lintian..."
for argument in "$@"; do
  case $argument in
    --list) list=1 ;;
    --agent) packages+=("${agent_packages[@]}"); why="the agent's build" ;;
    --release=*) release=${argument#--release=} ;;
    -*) echo "install-deps: unknown option $argument" >&2; exit 2 ;;
    *) packages+=("$argument"); why="the packages named" ;;
  esac
done
if ! ((${#packages[@]})); then
  # shellcheck disable=SC1091 # the machine's own
  [ -n "$release" ] || release=$(. /etc/os-release && echo "${VERSION_ID:-unknown}")
  extra=$(release_packages "$release")
  # shellcheck disable=SC2206 # the names are words
  packages=("${test_packages[@]}" $extra)
fi

if ((list)); then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
((${#missing[@]})) || exit 0

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
apt_get=("${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600)

# The enabled units, system-wide and for every user, one "system NAME" or
# "user NAME" a line. systemctl reads them from disk where systemd does not run.
enabled_units() {
  command -v systemctl >/dev/null || return 0
  { systemctl list-unit-files --state=enabled --no-legend || true; } 2>/dev/null | awk '{print "system " $1}'
  { systemctl --global list-unit-files --state=enabled --no-legend || true; } 2>/dev/null | awk '{print "user " $1}'
}

# Starts denied: ours replaces the machine's policy-rc.d, which is put back
# afterwards. A run killed before it could clean up is cleaned up here.
policy=/usr/sbin/policy-rc.d
saved=$policy.quorvane-saved
marker="# quorvane install-deps: starts denied"
if [ -e "$saved" ]; then
  "${as_root[@]}" mv -f "$saved" "$policy"
elif grep -qxF "$marker" "$policy" 2>/dev/null; then
  "${as_root[@]}" rm -f "$policy"
fi

work=$(mktemp -d)
restore() {
  if [ -e "$saved" ]; then
    "${as_root[@]}" mv -f "$saved" "$policy"
  elif grep -qxF "$marker" "$policy" 2>/dev/null; then
    "${as_root[@]}" rm -f "$policy"
  fi
  enabled_units | LC_ALL=C sort > "$work/enabled-after"
  while read -r scope unit; do
    echo "install-deps: disabling $unit, which the install enabled"
    if [ "$scope" = user ]; then
      "${as_root[@]}" systemctl --global disable --quiet "$unit" || true
    else
      "${as_root[@]}" systemctl disable --quiet "$unit" || true
    fi
  done < <(LC_ALL=C comm -13 "$work/enabled-before" "$work/enabled-after")
  rm -rf "$work"
}

"${apt_get[@]}" update
mapfile -t adding < <("${apt_get[@]}" install -s --no-install-recommends "${missing[@]}" | awk '$1 == "Inst" {print $2}')
echo "install-deps: adding ${#adding[@]} packages for $why"

enabled_units | LC_ALL=C sort > "$work/enabled-before"
trap restore EXIT
trap 'exit 130' INT TERM
if [ -e "$policy" ]; then "${as_root[@]}" mv -f "$policy" "$saved"; fi
printf '#!/bin/sh\n%s\nexit 101\n' "$marker" | "${as_root[@]}" tee "$policy" >/dev/null
"${as_root[@]}" chmod 0755 "$policy"
"${apt_get[@]}" install -y --no-install-recommends "${missing[@]}"
