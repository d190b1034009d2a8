#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine with what the load-balancing agent's build
# needs (a compiler, CMake, Ninja and Asio: no server is installed, started or
# enabled), builds the agent and qvalb-client alone and runs the agent in the
# foreground (qvalbservice -debug) until Ctrl+C. Its settings live in a
# registry directory of this tree's own (build-run/registry/qvalbservice) unless
# QUORVANE_REGISTRY names another; it listens on TCP 3579 unless the registry's
# "port" value says otherwise. The tree's own registry starts, when it does not
# exist yet, with "allow" = "127.0.0.1", so that this machine may try create,
# kill and admin: fine on a workstation, never on a shared terminal server.
#
#   scripts/run.sh --check   the same set-up and build, then proves the agent
#                            answers (a throwaway registry, a free port) and stops
#                            it: what CI runs, so the README's first command
#                            cannot break unseen.
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
case "${1:-}" in
  "") ;;
  --check) check=1 ;;
  *) echo "usage: scripts/run.sh [--check]" >&2; exit 2 ;;
esac

if ((check)); then
  scripts/install-deps.sh --agent curl
else
  scripts/install-deps.sh --agent
fi

build=${QV_RUN_BUILD_DIR:-build-run}
# One translation unit a target (unity build): the agent's sources share the
# Asio headers, so compiling them together takes less than half the time.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_LB_AGENT_ONLY=ON -DQV_BUILD_TESTS=OFF \
  -DCMAKE_UNITY_BUILD=ON >/dev/null
cmake --build "$build" --target qvalbservice qvalb-client

((check)) && exec scripts/check-agent.sh "$build"

# The agent's key is kept in its own folder of the registry.
if [ -z "${QUORVANE_REGISTRY:-}" ]; then
  export QUORVANE_REGISTRY=$PWD/$build/registry
  if [ ! -e "$QUORVANE_REGISTRY/qvalbservice/HKLM.reg" ]; then
    mkdir -p -m 0755 "$QUORVANE_REGISTRY/qvalbservice"
    printf 'REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\qvalbService]\r\n"allow"="127.0.0.1"\r\n' \
      > "$QUORVANE_REGISTRY/qvalbservice/HKLM.reg"
    echo "New registry: 127.0.0.1 may create, kill and admin (\"allow\")"
  fi
fi
echo "Registry: $QUORVANE_REGISTRY/qvalbservice/HKLM.reg"
echo "Try: curl --http0.9 'http://127.0.0.1:3579/?get&qvalbinfo'   or   $build/tools/qvalb-client get"
exec "$build/lbagent/qvalbservice" -debug
