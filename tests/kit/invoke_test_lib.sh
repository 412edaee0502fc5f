# Shared helpers of the qv-invoke test scripts (source it): the private keyring, the work folder,
# the checked comparison and failure count, and the fake provider server of qv-fake-providers
# started for the run. Test support only.

qv_source_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
failures=0

expect() {  # expect NAME EXPECTED ACTUAL
  if [ "$2" == "$3" ]; then
    echo "ok   $1"
  else
    echo "FAIL $1"
    echo "  expected: $2"
    echo "  actual:   $3"
    failures=$((failures + 1))
  fi
}

fail() {  # fail MESSAGE...: counts a failed check
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# end_checks WHAT PASSED: after any failed check prints "<count> WHAT check(s) failed" and exits 1;
# otherwise prints PASSED.
end_checks() {
  if [[ $failures != 0 ]]; then
    echo "$failures $1 check(s) failed"
    exit 1
  fi
  echo "$2"
}

# in_private_keyring ARGS...: called with the script's own arguments before anything else. Started
# outside scripts/with-keyring.sh, the script runs again inside it, in a D-Bus session of its own;
# inside, a keyring that could not be set up fails it.
in_private_keyring() {
  if [[ -z "${QV_TEST_KEYRING:-}" ]]; then
    exec dbus-run-session -- bash "$qv_source_root/scripts/with-keyring.sh" bash "$0" "$@"
  fi
  if [[ -n "${QV_TEST_KEYRING_ERROR:-}" ]]; then
    echo "FAIL: no private keyring: $QV_TEST_KEYRING_ERROR"
    exit 1
  fi
}

# make_work_folder [NAME]: a fresh folder (by its real path) in $work, removed when the script
# exits, after the fake server and, when the script defines it, its stop_own_processes are stopped.
make_work_folder() {
  work="$(mktemp -d "${TMPDIR:-/tmp}/${1:-qv-invoke-test}-XXXXXX")"
  work="$(cd "$work" && pwd -P)"
  trap remove_work_folder EXIT
}
remove_work_folder() {
  if declare -F stop_own_processes > /dev/null; then stop_own_processes; fi
  stop_fake_providers
  rm -rf "$work"
}

# start_fake_providers FAKES WORK PKI ARGS...: starts the qv-fake-providers program FAKES in the
# background with its test CA in the folder PKI, an empty route list WORK/routes and its port in
# WORK/port (ARGS are added), waits for the port and points the network layer's seam variables at
# it. Its pid is $fake_pid.
fake_pid=""
start_fake_providers() {
  local fakes="$1" work="$2" pki="$3"
  shift 3
  : > "$work/routes"
  rm -f "$work/port"
  "$fakes" --pki "$pki" --routes "$work/routes" --port-file "$work/port" "$@" &
  fake_pid=$!
  for _ in $(seq 1 600); do [ -s "$work/port" ] && break; sleep 0.05; done
  export QUORVANE_TEST_CONNECT_TO="::127.0.0.1:$(tr -d '\n' < "$work/port")"
  export QUORVANE_TEST_CA_FILE="$pki/ca.pem"
}

stop_fake_providers() {
  if [ -n "$fake_pid" ]; then kill "$fake_pid" 2>/dev/null || true; wait "$fake_pid" 2>/dev/null || true; fi
  fake_pid=""
}

# fake_get PATH / fake_post PATH BODY: the started server's own control paths,
# https://localhost/__fake/PATH (fake_post fails on an error status and prints nothing).
fake_get() {
  curl -s --cacert "$QUORVANE_TEST_CA_FILE" --connect-to "$QUORVANE_TEST_CONNECT_TO" "https://localhost/__fake/$1"
}
fake_post() {
  curl -s --fail --cacert "$QUORVANE_TEST_CA_FILE" --connect-to "$QUORVANE_TEST_CONNECT_TO" -X POST \
    --data-binary "$2" "https://localhost/__fake/$1" > /dev/null
}
