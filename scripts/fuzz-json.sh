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

flags=(-std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -fno-omit-frame-pointer -include "$src/fuzz/expected_shim.h" -I "$root")
# One compiler per source file, side by side: the build is most of this script's time.
mkdir -p "$work/obj"
objects=()
compilers=()
for source in "$src/fuzz/json_fuzz.cpp" "$src/value.cpp" "$src/reader.cpp" "$src/writer.cpp" \
              "$src/codec.cpp" "$src/utf8.cpp" "$root/apps/desktop/core/error.cpp"; do
  objects+=("$work/obj/$(basename "$source" .cpp).o")
  "$cxx" "${flags[@]}" -c "$source" -o "${objects[-1]}" &
  compilers+=("$!")
done
for pid in "${compilers[@]}"; do wait "$pid"; done
"$cxx" "${flags[@]}" "${objects[@]}" -o "$work/json_fuzz"

# New inputs go to the work corpus; the checked-in seeds are only read. An input of at most 4 KiB
# that takes a minute is a hang on any machine, however busy (the per-input limit is wall time).
"$work/json_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=60 -rss_limit_mb=2048 \
  -dict="$src/fuzz/json.dict" -print_final_stats=1 "$work/corpus" "$src/fuzz/corpus"
