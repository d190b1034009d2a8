#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the load-balancing agent and runs it
# in the foreground (qvalbservice -debug) until Ctrl+C. Its settings live in a
# registry directory of this tree's own (build-run/registry) unless
# QUORVANE_REGISTRY names another; it listens on TCP 3579 unless the registry's
# "port" value says otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

build=${QV_RUN_BUILD_DIR:-build-run}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target qvalbservice qvalb-client

export QUORVANE_REGISTRY=${QUORVANE_REGISTRY:-$PWD/$build/registry}
echo "Registry: $QUORVANE_REGISTRY/HKLM.reg"
echo "Try: curl --http0.9 'http://127.0.0.1:3579/?get&qvalbinfo'   or   $build/tools/qvalb-client get"
exec "$build/lbagent/qvalbservice" -debug
