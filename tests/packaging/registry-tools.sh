#!/usr/bin/env bash
# The packages' registry tools on a registry of their own: registry-set-string
# sets one value and keeps everything else; the lock file they make is open
# to the owner alone; a lock held by another writer makes them give up after
# their time limit, with the hive as it was.
#   registry-tools.sh TOOL_DIRECTORY
set -euo pipefail
tools=$1
registry=$(mktemp -d)
holder=
trap '[ -z "$holder" ] || kill "$holder" 2>/dev/null; rm -rf "$registry"' EXIT
export QUORVANE_REGISTRY=$registry
hive=$registry/HKLM.reg
failures=0
check() {
  if [ "$2" = "$3" ]; then echo "ok: $1"; else printf 'FAIL: %s\n--- got\n%s\n--- expected\n%s\n' "$1" "$2" "$3"; failures=1; fi
}
key='HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\qvalbService'

# A missing hive is made readable by everyone, its lock by the owner only.
sh "$tools/registry-set-string" "$key" allow '10.0.0.5 10.0.0.6'
check "new hive" "$(cat "$hive")" 'REGEDIT4

[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\qvalbService]
"allow"="10.0.0.5 10.0.0.6"'
check "modes" "$(stat -c %a "$hive" "$hive.lock" | tr '\n' ' ')" "644 600 "

# Each case: the hive before, the value set, the hive after.
cases=(
  'a value of the key replaced where it is, names in any case, other keys kept'
  'REGEDIT4

[HKEY_LOCAL_MACHINE\SOFTWARE\Other]
"allow"="theirs"

[HKEY_LOCAL_MACHINE\SYSTEM\CURRENTCONTROLSET\SERVICES\QVALBSERVICE]
"port"="4000"
"Allow"="old"
"lifetime"="300"

[HKEY_LOCAL_MACHINE\SYSTEM\CURRENTCONTROLSET\SERVICES\QVALBSERVICE\Sub]
"a"="b"
'
  '10.0.0.7'
  'REGEDIT4

[HKEY_LOCAL_MACHINE\SOFTWARE\Other]
"allow"="theirs"

[HKEY_LOCAL_MACHINE\SYSTEM\CURRENTCONTROLSET\SERVICES\QVALBSERVICE]
"port"="4000"
"allow"="10.0.0.7"
"lifetime"="300"

[HKEY_LOCAL_MACHINE\SYSTEM\CURRENTCONTROLSET\SERVICES\QVALBSERVICE\Sub]
"a"="b"'

  'a value added at the end of its key, the last one of the hive'
  'REGEDIT4

[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\qvalbService]
"port"="4000"'
  ''
  'REGEDIT4

[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\qvalbService]
"port"="4000"
"allow"=""'

  'a missing key added, quotes and backslashes escaped'
  'REGEDIT4

[HKEY_LOCAL_MACHINE\SOFTWARE\Other]
"kept"="yes"
'
  'a"b\c'
  'REGEDIT4

[HKEY_LOCAL_MACHINE\SOFTWARE\Other]
"kept"="yes"

[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\qvalbService]
"allow"="a\"b\\c"'
)
for ((i = 0; i < ${#cases[@]}; i += 4)); do
  printf '%s\n' "${cases[i + 1]}" > "$hive"
  sh "$tools/registry-set-string" "$key" allow "${cases[i + 2]}"
  check "${cases[i]}" "$(cat "$hive")" "${cases[i + 3]}"
done

# Another writer holds the lock: the purge helper gives up with a message.
before=$(cat "$hive")
(exec 9>>"$hive.lock" && flock 9 && exec sleep 60) &
holder=$!
sleep 0.5
if message=$(sh "$tools/registry-remove-key" "$key" 2>&1); then
  check "a held lock stops the purge helper" "exit 0" "a failure"
else
  check "a held lock stops the purge helper" "$message" "registry-remove-key: $hive stays locked by another writer"
fi
check "the hive is unchanged" "$(cat "$hive")" "$before"
kill "$holder"
wait "$holder" 2>/dev/null || true
holder=
sh "$tools/registry-remove-key" "$key"
check "the key removed once the lock is free" "$(cat "$hive")" 'REGEDIT4

[HKEY_LOCAL_MACHINE\SOFTWARE\Other]
"kept"="yes"'
exit "$failures"
