#!/usr/bin/env bash
# Builds the XML fuzz target with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in its own build folder and runs it for SECONDS
# (default 30) from the seeds in corpus/. New inputs are kept in the build
# folder; a crash leaves its input there too and the script fails.
# Usage: tests/lbagent/fuzz/run-fuzz.sh [SECONDS] [more libFuzzer options]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../../.." && pwd)
seconds=${1:-30}
shift || true
build=${QV_FUZZ_BUILD_DIR:-$top/build-fuzz}

CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQV_BUILD_FUZZ=ON -DQV_SANITIZE=ON -DQV_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"${QV_FUZZ_JOBS:-2}" --target lbagent_xml_fuzz

corpus=$build/tests/lbagent/fuzz/xml-corpus
artifacts=$build/tests/lbagent/fuzz/artifacts/
mkdir -p "$corpus" "$artifacts"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
"$build/tests/lbagent/fuzz/lbagent_xml_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len=65536 -print_final_stats=1 -artifact_prefix="$artifacts" "$@" "$corpus" "$here/corpus"
