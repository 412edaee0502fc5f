#!/usr/bin/env bash
# Builds the JSON reader's fuzz target with clang and libFuzzer (address and undefined-behaviour
# sanitizers) and runs it for a bounded time; a crash or sanitizer report fails the run.
# Usage: scripts/fuzz-json.sh [seconds=60] [work folder]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
work="${2:-${TMPDIR:-/tmp}/qv-json-fuzz}"
cxx="${CLANGXX:-clang++}"
src="$root/apps/desktop/json"
mkdir -p "$work/corpus"

"$cxx" -std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -fno-omit-frame-pointer -include "$src/fuzz/expected_shim.h" -I "$root" \
  "$src/fuzz/json_fuzz.cpp" "$src/value.cpp" "$src/reader.cpp" "$src/writer.cpp" \
  "$src/codec.cpp" "$src/utf8.cpp" "$root/apps/desktop/core/error.cpp" \
  -o "$work/json_fuzz"

# New inputs go to the work corpus; the checked-in seeds are only read.
"$work/json_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -dict="$src/fuzz/json.dict" -print_final_stats=1 "$work/corpus" "$src/fuzz/corpus"
