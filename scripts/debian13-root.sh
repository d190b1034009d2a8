#!/usr/bin/env bash
# Runs a command in a Debian 13 (trixie) root, from the top of this tree, as root:
#   scripts/debian13-root.sh COMMAND [ARG...]
# The root is made with mmdebstrap from Debian's own packages (the test suite's
# packages of Debian 13, as `install-deps.sh --list --release=13` names them, and
# ccache) and kept between runs in QV_DEBIAN13_ROOT (default
# /var/cache/quorvane/trixie-root); it is made again when the package list
# changes. Its policy-rc.d denies every start, so no package starts a service.
# The command runs in private mounts: the root bound onto itself (a mount
# point, as / is), /proc, /sys and /dev bound from the machine, a new /run
# and /tmp, this tree at its own path, and the root's own ccache folder
# beside the root.
set -euo pipefail
tree=$(cd "$(dirname "$0")/.." && pwd)
root=${QV_DEBIAN13_ROOT:-/var/cache/quorvane/trixie-root}
mirror=${QV_DEBIAN_MIRROR:-http://deb.debian.org/debian}

if [ "$(id -u)" -ne 0 ]; then
  echo "debian13-root: needs root (mmdebstrap, mounts and chroot)" >&2
  exit 1
fi
if [ $# -eq 0 ]; then
  echo "usage: scripts/debian13-root.sh COMMAND [ARG...]" >&2
  exit 2
fi

mapfile -t packages < <("$tree/scripts/install-deps.sh" --list --release=13)
packages+=(ccache git)
# What the root is made of: its packages, mirror and the way it is made. A
# change to any of them makes a new root.
key=$({
  printf '%s\n' "${packages[@]}" | LC_ALL=C sort
  echo "$mirror"
  sed -n '/^make_root()/,/^}/p' "$0"
} | sha256sum | cut -d' ' -f1)

# shellcheck disable=SC2016 # the hooks expand $1 themselves
make_root() {
  local target=$1
  mmdebstrap --variant=apt --include="$(IFS=,; echo "${packages[*]}")" \
    --essential-hook='printf "#!/bin/sh\nexit 101\n" > "$1/usr/sbin/policy-rc.d" && chmod 0755 "$1/usr/sbin/policy-rc.d"' \
    --customize-hook='rm -f "$1/etc/resolv.conf"' \
    trixie "$target" "$mirror"
}

if [ "$(cat "$root.key" 2>/dev/null)" != "$key" ]; then
  echo "debian13-root: making the Debian 13 root in $root (${#packages[@]} packages and what they need)"
  # mmdebstrap, and what it recommends for a root made as root.
  "$tree/scripts/install-deps.sh" mmdebstrap arch-test libdistro-info-perl libdpkg-perl gpg mount
  mkdir -p "$(dirname "$root")"
  rm -rf "$root.new"
  started=$SECONDS
  make_root "$root.new"
  rm -rf "$root" "$root.key"
  mv "$root.new" "$root"
  echo "$key" > "$root.key"
  echo "debian13-root: root made in $((SECONDS - started)) s"
fi

mkdir -p "$root.ccache"
# shellcheck disable=SC2016 # expanded inside the new mount namespace
exec unshare --mount --propagation private -- env QV_ROOT="$root" QV_TREE="$tree" bash -c '
  set -euo pipefail
  # The root a mount of its own, as / is on a machine: what the tests do to /
  # (make its mounts private, mount in a namespace of their own) works on it.
  mount --bind "$QV_ROOT" "$QV_ROOT"
  mount --rbind /proc "$QV_ROOT/proc"
  mount --rbind /sys "$QV_ROOT/sys"
  mount --rbind /dev "$QV_ROOT/dev"
  mount -t tmpfs -o mode=0755 tmpfs "$QV_ROOT/run"
  mount -t tmpfs -o mode=1777 tmpfs "$QV_ROOT/tmp"
  mkdir -p "$QV_ROOT$QV_TREE" "$QV_ROOT/root/.cache/ccache"
  mount --bind "$QV_TREE" "$QV_ROOT$QV_TREE"
  mount --bind "$QV_ROOT.ccache" "$QV_ROOT/root/.cache/ccache"
  cp /etc/resolv.conf "$QV_ROOT/run/resolv.conf"
  ln -sfn /run/resolv.conf "$QV_ROOT/etc/resolv.conf"
  cd "$QV_ROOT$QV_TREE"
  # CCACHE_DIR named: a package build gives the compilers a HOME of its own.
  exec chroot "$QV_ROOT" env -i HOME=/root TERM="${TERM:-dumb}" PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 CCACHE_DIR=/root/.cache/ccache CCACHE_BASEDIR="$QV_TREE" bash -c "cd \"\$1\" && shift && exec \"\$@\"" - "$QV_TREE" "$@"
' - "$@"
