#!/usr/bin/env bash
# The Debian 13 part of the tests, in the trixie root of scripts/debian13-root.sh
# (made or made again first where needed): the packages built with warnings as
# errors, their unit tests run by the package build and lintian on them
# (scripts/package.sh); the README's agent check against the agent that build
# made; the xrdp end-to-end test with xfreerdp3 on Debian 13's xrdp; and the
# farm test (three xrdp servers behind Debian 13's HAProxy, with qvalb-broker).
# The two end-to-end tests print every check. Says how long each part took.
# Needs root; the results stay in build-debian13/.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
  echo "test-debian13: needs root (it makes a Debian 13 root and works in it)" >&2
  exit 1
fi

out="build-debian13"
in_root() { scripts/debian13-root.sh env CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache "$@"; }
part() {  # part NAME COMMAND...: runs it and says how long it took
  local name=$1 started=$SECONDS status=0
  shift
  echo "== debian 13: $name"
  "$@" || status=$?
  echo "== debian 13: $name ($((SECONDS - started)) s)$( ((status)) && echo ": FAILED, exit $status")"
  return "$status"
}

part "the root" scripts/debian13-root.sh true
part "packages: build with warnings as errors, unit tests, lintian" \
  in_root env QV_WERROR=ON QV_PACKAGE_DIR="$out" bash scripts/package.sh --keep-build
build=$(echo "$out"/src/quorvane-*/obj-*)
part "the agent check" in_root bash scripts/check-agent.sh "$build"
part "xrdp end to end" in_root ctest --test-dir "$build" -R '^xrdp_end_to_end$' -V --timeout 400
part "farm end to end" in_root ctest --test-dir "$build" -R '^farm_end_to_end$' -V --timeout 900
