#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine and runs the load-balancing agent in the foreground.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "qvalbservice is not built yet: this tree holds the support library and its tests so far." >&2
echo "Run 'bash scripts/test.sh' to build and test what there is." >&2
exit 1
