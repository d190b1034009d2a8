#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, checks the written style, builds everything
# with AddressSanitizer and UndefinedBehaviorSanitizer and warnings as errors,
# fuzzes the XML parser and the FreeRDP addin's decoding briefly, runs every
# test (the xrdp end-to-end test included), then cross-builds the Windows
# programs and runs their tests under Wine; as root, builds and checks the
# Debian packages, and tests on Debian 13 in a root of its own
# (scripts/test-debian13.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

# Setting up enables no service: the enabled units (read from disk where
# systemd does not run) are the same after the install as before.
enabled_units() {
  command -v systemctl >/dev/null || return 0
  { systemctl list-unit-files --state=enabled --no-legend || true; } 2>/dev/null | awk '{print "system " $1}'
  { systemctl --global list-unit-files --state=enabled --no-legend || true; } 2>/dev/null | awk '{print "user " $1}'
}
units_before=$(enabled_units | LC_ALL=C sort)
scripts/install-deps.sh
units_after=$(enabled_units | LC_ALL=C sort)
if [ "$units_before" != "$units_after" ]; then
  echo "install-deps.sh changed the enabled units:" >&2
  diff <(echo "$units_before") <(echo "$units_after") >&2 || true
  exit 1
fi
scripts/check-format.sh

# The README's first command, as a new user runs it (its unity build of the
# agent included), proved to answer.
scripts/run.sh --check

build=${QV_BUILD_DIR:-build-ci}
# ccache (one of the suite's packages) keeps the compiles of an earlier run on
# this machine: a second run builds in minutes, from a clone in any folder
# (paths are hashed relative to the tree, the build folder's own left out).
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_SANITIZE=ON -DQV_WERROR=ON -DQV_BUILD_BENCH=ON \
  -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache
cmake --build "$build" -j"$(nproc)"

# Short fuzzing runs of the XML parser and the addin's decoding (clang, their own build folder).
scripts/run-fuzz.sh xml 30
scripts/run-fuzz.sh client 30

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" --output-on-failure --timeout 300 -j"$(nproc)"

# The Windows programs, cross-built and tested under Wine; the request table
# of this build's tests is run against the Windows program too.
QV_LINUX_BUILD_DIR=$build scripts/test-windows.sh

# The Debian packages: built, checked by lintian, installed, removed and purged
# (their unit tests ran above, in the sanitized build). Then Debian 13, in a
# root of its own: the packages built with warnings as errors and their unit
# tests, lintian, the agent check and the xrdp and farm end-to-end tests.
if [ "$(id -u)" -eq 0 ]; then
  DEB_BUILD_OPTIONS=nocheck bash scripts/check-packages.sh
  bash scripts/test-debian13.sh
else
  echo "package checks skipped: they install packages and need root (sudo bash scripts/check-packages.sh)"
  echo "Debian 13 tests skipped: they make a Debian 13 root and need root (sudo bash scripts/test-debian13.sh)"
fi
