#!/usr/bin/env bash
# Builds a libFuzzer target with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in its own build folder and runs it for SECONDS
# (default 30) from its seeds. New inputs are kept in the build folder; a
# crash leaves its input there too and the script fails.
# Usage: scripts/run-fuzz.sh TARGET [SECONDS] [more libFuzzer options]
#   TARGET: xml    the load-balancing agent's XML parser
#           client the FreeRDP addin's decoding of what the agent sends
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
target=${1:?usage: run-fuzz.sh xml|client [SECONDS] [libFuzzer options]}
seconds=${2:-30}
shift $(($# < 2 ? $# : 2))
build=${QV_FUZZ_BUILD_DIR:-$top/build-fuzz}

case "$target" in
xml) name=lbagent_xml_fuzz folder=tests/lbagent/fuzz max_len=65536 ;;
client) name=client_stream_fuzz folder=tests/client/fuzz max_len=140000 ;;
*) echo "unknown fuzz target $target (xml or client)" >&2; exit 2 ;;
esac

CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQV_BUILD_FUZZ=ON -DQV_SANITIZE=ON -DQV_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"${QV_FUZZ_JOBS:-2}" --target "$name"

found=$build/$folder/$name-corpus
artifacts=$build/$folder/artifacts/
mkdir -p "$found" "$artifacts"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
"$build/$folder/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len="$max_len" -print_final_stats=1 -artifact_prefix="$artifacts" "$@" "$found" "$top/$folder/corpus"
