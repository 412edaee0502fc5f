#!/usr/bin/env bash
# Runs the native tests as CI does (CTest, then the unit tests under AddressSanitizer and
# UndefinedBehaviorSanitizer) several times in a row while every core they may use is kept busy
# by a background load, to show that no verdict depends on how fast the machine is right now.
# Not part of `make test`: it takes a long time. Both builds must exist (`make build`; the
# sanitizer build is made here, before the load starts).
#
#   scripts/stress-tests.sh [BUILD=build]
#
#   QV_STRESS_RUNS=3        runs in a row
#   QV_STRESS_CPUS=0,1      the cores (a taskset list) the tests and the load share; default: every
#                           core this script may use
#   QV_STRESS_LOAD=1        busy loops per core beside the tests
#
# Each run's output goes to BUILD-stress/run-N.log; a summary line per run is printed at the end,
# and the exit status is non-zero if any run had a failure or a time-out.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-build}"
runs="${QV_STRESS_RUNS:-3}"
per_core="${QV_STRESS_LOAD:-1}"
cd "$root"

if [ ! -f "$build/CTestTestfile.cmake" ]; then
  echo "stress-tests: no test build in $build; run 'make build' first" >&2
  exit 2
fi

# Everything below, the load included, runs on the chosen cores only.
if [ -n "${QV_STRESS_CPUS:-}" ] && [ -z "${QV_STRESS_PINNED:-}" ]; then
  QV_STRESS_PINNED=1 exec taskset -c "$QV_STRESS_CPUS" bash "$0" "$@"
fi
cores="$(nproc)"
out="$root/$build-stress"
mkdir -p "$out"

# The sanitizer build is made once, before the load (a no-op when it is up to date).
QV_SANITIZED_BUILD_ONLY=1 bash "$root/scripts/sanitized-unit-tests.sh" "$build" > "$out/sanitize-build.log" 2>&1 || {
  echo "stress-tests: the sanitizer build failed; see $out/sanitize-build.log" >&2
  exit 2
}

load_pids=()
stop_load() {
  for pid in "${load_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${load_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  load_pids=()
}
trap stop_load EXIT
for _ in $(seq 1 $((cores * per_core))); do
  bash -c 'while :; do :; done' &
  load_pids+=("$!")
done
echo "stress-tests: $((cores * per_core)) busy loops on $cores core(s) ($(taskset -cp $$ | sed 's/.*: //')); $runs run(s)"

failed=0
summary=()
for run in $(seq 1 "$runs"); do
  log="$out/run-$run.log"
  started=$(date +%s)
  status=passed
  {
    echo "== run $run: CTest"
    dbus-run-session -- bash "$root/scripts/with-keyring.sh" \
      ctest --test-dir "$build" --output-on-failure --parallel "$cores" --timeout 600 || status=failed
    echo "== run $run: sanitizer unit tests"
    dbus-run-session -- bash "$root/scripts/with-keyring.sh" \
      bash "$root/scripts/sanitized-unit-tests.sh" "$build" || status=failed
  } > "$log" 2>&1
  seconds=$(($(date +%s) - started))
  ctest_line="$(grep -E '^[0-9]+% tests passed' "$log" | tail -1 || true)"
  timeouts="$(grep -c '\*\*\*Timeout' "$log" || true)"
  sanitized_failed="$(grep -c '^sanitized: .* FAILED' "$log" || true)"
  line="run $run: $status in ${seconds}s; ctest: ${ctest_line:-no summary}; time-outs: $timeouts; sanitizer failures: $sanitized_failed"
  echo "$line"
  summary+=("$line")
  [ "$status" = passed ] || failed=1
done
stop_load
echo "== stress-tests summary ($cores core(s), $((cores * per_core)) busy loops)"
printf '%s\n' "${summary[@]}"
exit "$failed"
