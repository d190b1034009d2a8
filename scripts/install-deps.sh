#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with, or only the
# packages named as arguments (scripts/install-deps.sh PACKAGE...).
set -euo pipefail

packages=("$@")
((${#packages[@]})) || packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libasio-dev libpugixml-dev
  qt6-base-dev libglib2.0-dev libx11-dev libsmbclient-dev
  samba gvfs-backends gvfs-fuse gvfs-daemons dbus dbus-daemon fuse3
  clang libclang-rt-14-dev clang-format clang-tidy
  curl netcat-openbsd haproxy python3
  xrdp xorgxrdp freerdp2-x11 freerdp2-dev libwinpr2-dev xvfb xauth x11-utils xterm imagemagick
  systemd debhelper dpkg-dev lintian man-db
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-tools wine64 wine googletest nsis
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${missing[@]}"
fi
