#!/usr/bin/env bash
# Root's registry work in the folder of the load-balancing agent's key, which
# the service user owns, that user played by a throwaway system user who
# plants links where root's scripts work: the hive a link to a root-only
# file, the hive a link to a root-owned directory, the lock file a link (and
# flipped between a file and a link while root's scripts run). In each case
# the command fails with a message that names the link, and the service user
# gains nothing: no copy of the file, nothing in the directory, no file made
# anywhere. Root's qvreg itself refuses the folder of another user; run as
# its owner, qvreg-as-owner writes it. Needs root; skipped elsewhere.
#   registry-links.sh TOOL_DIRECTORY QVREG
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: needs root (it adds a throwaway system user to play the service user)"
  exit 77
fi
tools=$1
PATH=$(dirname "$2"):$PATH
work=$(mktemp -d)
chmod 755 "$work"
user=qvlinks$$
useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user"
flipper=
trap '[ -z "$flipper" ] || kill "$flipper" 2>/dev/null; userdel "$user" 2>/dev/null; rm -rf "$work"' EXIT

export QUORVANE_REGISTRY=$work/registry
folder=$QUORVANE_REGISTRY/qvalbservice
hive=$folder/HKLM.reg
install -d -m 755 "$QUORVANE_REGISTRY"
install -d -m 755 -o "$user" -g "$user" "$folder"
key='HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\qvalbService'
secret=$work/secret
printf '%s\n' 'REGEDIT4' '' "[$key]" '"allow"="root only"' >"$secret"
chmod 600 "$secret"
rootdir=$work/rootdir
install -d -m 755 "$rootdir"
failures=0
ok() { echo "ok: $*"; }
fail() { echo "FAIL: $*"; failures=1; }
as_service() { setpriv --reuid="$user" --regid="$user" --clear-groups -- "$@"; }
# Root's script: the packages' postinst and dpkg-reconfigure set "allow" so.
set_allow() { sh "$tools/qvreg-as-owner" set "$key" allow "$1"; }
# The folder as the service user leaves it: only what it planted.
plant() { as_service find "$folder" -mindepth 1 -delete; as_service ln -s "$1" "$2"; }
# The command fails, and its message says what refused it.
refused() {
  local what=$1 expected=$2 message
  shift 2
  if message=$("$@" 2>&1); then
    fail "$what: the command succeeded"
  elif [[ $message == *"$expected"* ]]; then
    ok "$what: refused ($(head -n 1 <<<"$message"))"
  else
    fail "$what: $message"
  fi
}
secret_intact() {
  [ "$(cat "$secret")" = "$(printf '%s\n' 'REGEDIT4' '' "[$key]" '"allow"="root only"')" ] &&
    [ "$(stat -c '%U %a' "$secret")" = "root 600" ] && ok "$1: the root-only file is as it was" ||
    fail "$1: the root-only file changed: $(stat -c '%U %a' "$secret")"
  if as_service grep -rqs 'root only' "$folder"; then fail "$1: the service user reads the root-only file"; fi
}
rootdir_empty() {
  [ -z "$(ls -A "$rootdir")" ] && ok "$1: nothing in the root-owned directory" ||
    fail "$1: the root-owned directory holds $(ls -lA "$rootdir")"
}

# As its owner, root's script writes the folder; root's own qvreg refuses it.
set_allow 10.0.0.5
[ "$(stat -c %U "$hive")" = "$user" ] && [ "$(qvreg get "$key" allow)" = 10.0.0.5 ] &&
  ok "set as the service user: $(stat -c '%U %a' "$hive")" || fail "set as the service user: $(ls -la "$folder")"
refused "root's qvreg in the service user's folder" "$folder belongs to the user $user: written only as that user" \
  qvreg set "$key" allow 10.0.0.6

# 1. The hive a link to a root-only file.
plant "$secret" "$hive"
refused "hive -> root-only file" "Registry file $hive is a symbolic link: not used" set_allow 10.0.0.7
refused "hive -> root-only file, read" "Registry file $hive is a symbolic link: not used" \
  sh "$tools/qvreg-as-owner" get "$key" allow
refused "hive -> root-only file, root's own read" "Registry file $hive is a symbolic link: not used" \
  qvreg get "$key" allow
secret_intact "hive -> root-only file"

# 2. The hive a link to a root-owned directory.
plant "$rootdir" "$hive"
refused "hive -> root-owned directory" "Registry file $hive is a symbolic link: not used" set_allow 10.0.0.7
refused "hive -> root-owned directory, purge" "Registry file $hive is a symbolic link: not used" \
  sh "$tools/qvreg-as-owner" delete "$key"
rootdir_empty "hive -> root-owned directory"

# 3. The lock file a link to a path in a root-owned directory...
plant "$rootdir/created" "$hive.lock"
refused "lock -> root-owned directory" "Registry file $hive.lock is a symbolic link: not used" set_allow 10.0.0.7
rootdir_empty "lock -> root-owned directory"
# ...and flipped between a file and that link while root's script runs.
as_service find "$folder" -mindepth 1 -delete
setpriv --reuid="$user" --regid="$user" --clear-groups -- \
  sh -c 'while :; do : >"$1.new" && mv -f "$1.new" "$1"; ln -sfn "$2" "$1"; done' flip "$hive.lock" "$rootdir/created" &
flipper=$!
for _ in $(seq 100); do set_allow 10.0.0.8 >/dev/null 2>&1 || true; done
kill "$flipper"
wait "$flipper" 2>/dev/null || true
flipper=
rootdir_empty "lock flipped to a link during 100 runs"
secret_intact "after every case"

# Purge as the owner: the key and its emptied file go, and root removes the folder.
as_service find "$folder" -mindepth 1 -delete
set_allow 10.0.0.9
sh "$tools/qvreg-as-owner" delete "$key"
rmdir "$folder" && ok "purge emptied the folder as the service user" || fail "purge left: $(ls -lA "$folder")"
exit "$failures"
