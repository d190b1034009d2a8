#!/usr/bin/env bash
# The packages' registry command on a registry of its own, through
# qvreg-as-owner as the packages' scripts call it: set puts one value in the
# file that keeps its key and keeps everything else; the new value wins
# whatever form the old line had; the lock file is open to the owner alone; a
# lock held by another writer makes it give up after its time limit, with
# the hive as it was; delete takes a key out, and the file it empties.
#   registry-tools.sh TOOL_DIRECTORY QVREG
set -euo pipefail
tools=$1
PATH=$(dirname "$2"):$PATH
registry=$(mktemp -d)
holder=
trap '[ -z "$holder" ] || kill "$holder" 2>/dev/null; rm -rf "$registry"' EXIT
export QUORVANE_REGISTRY=$registry
hive=$registry/qvalbservice/HKLM.reg
failures=0
check() {
  if [ "$2" = "$3" ]; then echo "ok: $1"; else printf 'FAIL: %s\n--- got\n%s\n--- expected\n%s\n' "$1" "$2" "$3"; failures=1; fi
}
as_owner() { sh "$tools/qvreg-as-owner" "$@"; }
key='HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\qvalbService'

# A missing hive is made readable by everyone, its lock by the owner only,
# in the service's own folder.
as_owner set "$key" allow '10.0.0.5 10.0.0.6'
check "new hive" "$(cat "$hive")" 'REGEDIT4

[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\qvalbService]
"allow"="10.0.0.5 10.0.0.6"'
check "modes" "$(stat -c %a "$registry/qvalbservice" "$hive" "$hive.lock" | tr '\n' ' ')" "755 644 600 "
check "the machine's hive is another file" "$(ls "$registry" | tr '\n' ' ')" "qvalbservice "

# Each case: the hive before, the value set, the hive after.
cases=(
  'a value of the key replaced where it is, names in any case, other keys kept'
  'REGEDIT4

[HKEY_LOCAL_MACHINE\SYSTEM\CURRENTCONTROLSET\SERVICES\QVALBSERVICE]
"port"="4000"
"Allow"="old"
"lifetime"="300"

[HKEY_LOCAL_MACHINE\SYSTEM\CURRENTCONTROLSET\SERVICES\QVALBSERVICE\Sub]
"a"="b"
'
  '10.0.0.7'
  'REGEDIT4

[HKEY_LOCAL_MACHINE\SYSTEM\CURRENTCONTROLSET\SERVICES\QVALBSERVICE]
"port"="4000"
"Allow"="10.0.0.7"
"lifetime"="300"

[HKEY_LOCAL_MACHINE\SYSTEM\CURRENTCONTROLSET\SERVICES\QVALBSERVICE\Sub]
"a"="b"'

  'a value added at the end of its key'
  'REGEDIT4

[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\qvalbService]
"port"="4000"

[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\qvalbService\Sub]'
  ''
  'REGEDIT4

[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\qvalbService]
"port"="4000"
"allow"=""

[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\qvalbService\Sub]'

  'the key made in an empty file, quotes and backslashes escaped'
  ''
  'a"b\c'
  'REGEDIT4

[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\qvalbService]
"allow"="a\"b\\c"'

  'an old line after a blank line, with a blank before its name: the new value wins'
  'REGEDIT4

[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\qvalbService]
"port"="4000"

 "allow"="10.0.0.1"'
  '10.0.0.9'
  'REGEDIT4

[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\qvalbService]
"port"="4000"
"allow"="10.0.0.9"'

  'an old line after a blank line, with a blank before its =: the new value wins'
  'REGEDIT4

[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\qvalbService]
"port"="4000"

"allow" ="10.0.0.1"
"agentport"="3580"'
  '10.0.0.9'
  'REGEDIT4

[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\qvalbService]
"port"="4000"
"allow"="10.0.0.9"
"agentport"="3580"'
)
for ((i = 0; i < ${#cases[@]}; i += 4)); do
  printf '%s\n' "${cases[i + 1]}" > "$hive"
  as_owner set "$key" allow "${cases[i + 2]}"
  check "${cases[i]}" "$(cat "$hive")" "${cases[i + 3]}"
  check "${cases[i]}: read back" "$(as_owner get "$key" ALLOW)" "${cases[i + 2]}"
done

# Another writer holds the lock: the command gives up with a message.
before=$(cat "$hive")
(exec 9>>"$hive.lock" && flock 9 && exec sleep 60) &
holder=$!
sleep 0.5
if message=$(as_owner delete "$key" 2>&1); then
  check "a held lock stops the command" "exit 0" "a failure"
else
  check "a held lock stops the command" "$message" "Registry file $hive.lock stays locked by another writer
qvreg: cannot delete $key: another writer holds the registry (error 33)"
fi
check "the hive is unchanged" "$(cat "$hive")" "$before"
kill "$holder"
wait "$holder" 2>/dev/null || true
holder=

# Once the lock is free the key goes, and with it the file it leaves empty;
# a key missing already is no failure. Keys of the machine's hive work alike.
as_owner delete "$key" 'HKLM\System\CurrentControlSet\Services\EventLog\Application\qvalbService'
check "the key and its emptied file removed" "$(ls -A "$registry/qvalbservice")" ""
as_owner set 'HKLM\SOFTWARE\Quorvane\Velgrade' 'System processes' 'Xorg,xrdp-chansrv'
as_owner set 'HKLM\SOFTWARE\Other' kept yes
as_owner unset 'HKLM\SOFTWARE\Quorvane\Velgrade' missing
as_owner delete 'HKLM\SOFTWARE\Quorvane\Velgrade'
check "the machine's hive keeps what was not deleted" "$(cat "$registry/HKLM.reg")" 'REGEDIT4

[HKEY_LOCAL_MACHINE\SOFTWARE]

[HKEY_LOCAL_MACHINE\SOFTWARE\Quorvane]

[HKEY_LOCAL_MACHINE\SOFTWARE\Other]
"kept"="yes"'
if message=$(as_owner get 'HKLM\SOFTWARE\Other' missing 2>&1); then
  check "get of a missing value fails" "exit 0" "a failure"
else
  check "get of a missing value fails" "$message" 'qvreg: cannot read "missing" of HKLM\SOFTWARE\Other: no such key or value (error 2)'
fi
exit "$failures"
