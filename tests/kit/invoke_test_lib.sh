# Shared helpers of the qv-invoke test scripts (source it): the checked comparison and the fake
# provider server of qv-fake-providers started for the run. Test support only.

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
  for _ in $(seq 1 200); do [ -s "$work/port" ] && break; sleep 0.05; done
  export QUORVANE_TEST_CONNECT_TO="::127.0.0.1:$(tr -d '\n' < "$work/port")"
  export QUORVANE_TEST_CA_FILE="$pki/ca.pem"
}

stop_fake_providers() {
  if [ -n "$fake_pid" ]; then kill "$fake_pid" 2>/dev/null || true; wait "$fake_pid" 2>/dev/null || true; fi
  fake_pid=""
}
