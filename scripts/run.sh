#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine with what the load-balancing agent's build
# needs (a compiler, CMake, Ninja and Asio: no server is installed, started or
# enabled), builds the agent and qvalb-client alone and runs the agent in the
# foreground (qvalbservice -debug) until Ctrl+C. Its settings live in a
# registry directory of this tree's own (build-run/registry) unless
# QUORVANE_REGISTRY names another; it listens on TCP 3579 unless the registry's
# "port" value says otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --agent

build=${QV_RUN_BUILD_DIR:-build-run}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_LB_AGENT_ONLY=ON -DQV_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target qvalbservice qvalb-client

export QUORVANE_REGISTRY=${QUORVANE_REGISTRY:-$PWD/$build/registry}
echo "Registry: $QUORVANE_REGISTRY/HKLM.reg"
echo "Try: curl --http0.9 'http://127.0.0.1:3579/?get&qvalbinfo'   or   $build/tools/qvalb-client get"
exec "$build/lbagent/qvalbservice" -debug
