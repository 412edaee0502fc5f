#!/usr/bin/env bash
# Builds the native unit tests with AddressSanitizer and UndefinedBehaviorSanitizer in a second
# build folder and runs them (inside the caller's keyring session). The real-render, window and
# end-to-end tests run only in the normal build.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-build}-sanitize"
cd "$root"
tests=(core_tests json_tests records_tests bridge_tests library_tests net_tests process_tests
       credentials_tests vault_tests story_director_tests openai_images_tests runware_media_tests
       openai_voice_tests youtube_tests)
cmake -S . -B "$build" -G Ninja -DQUORVANE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DQUORVANE_PLACEHOLDER_PAGES=ON >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target "${tests[@]}"
# QV_SANITIZED_BUILD_ONLY=1: build them, run nothing (scripts/stress-tests.sh builds before its load).
if [ "${QV_SANITIZED_BUILD_ONLY:-0}" = 1 ]; then exit 0; fi
export QV_SOURCE_DIR="$root"
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
failed=0
for t in "${tests[@]}"; do
  if ! "$build/bin/$t" --gtest_brief=1 >"$build/$t.log" 2>&1; then
    echo "sanitized: $t FAILED"; cat "$build/$t.log"; failed=1
  else
    echo "sanitized: $t passed"
  fi
done
exit "$failed"
