#!/usr/bin/env bash
# cancel_runpod_render and reconcile_runpod_jobs through qv-invoke: the real dispatcher, vault (a
# private keyring holding a RunPod key) and data folder, against the kit's fake RunPod on
# 127.0.0.1 with its test CA and its fake worker (serving an MP4 made here by FFmpeg). Receipts are
# laid in the data folder as a crashed studio leaves them, or made by real jobs whose conductor runs
# in another qv-invoke with --wait-background. With QUORVANE_STUDIO, the real window started under
# Xvfb carries an unfinished job to its end.
# Usage: cancel_reconcile_invoke_test.sh QV_INVOKE QV_FAKE_PROVIDERS [QUORVANE_STUDIO]
set -u
invoke="$1"
fakes="$2"
studio="${3:-}"
source "$(dirname "${BASH_SOURCE[0]}")/../../../../tests/kit/runpod_invoke_test_lib.sh"
in_private_keyring "$@"
holder_pid=""
window_pids=""
stop_own_processes() {
  [[ -n "$holder_pid" ]] && kill "$holder_pid" 2>/dev/null
  [[ -n "$window_pids" ]] && kill $window_pids 2>/dev/null
}
make_work_folder qv-runpod-cancel
make_worker_mp4 "$work/worker.mp4"
start_fake_runpod "$fakes" "$work/worker.mp4"

# hold_lock FINGERPRINT / release_lock: another studio instance holds the job's conductor lock, so
# no conductor of these calls runs the hand-laid job.
hold_lock() {
  rm -f "$work/held"
  python3 -c 'import fcntl, sys, time
f = open(sys.argv[1], "a+")
fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
open(sys.argv[2], "w").close()
time.sleep(600)' "$jobs_dir/$1.lock" "$work/held" &
  holder_pid=$!
  for _ in $(seq 1 2400); do [[ -e "$work/held" ]] && return; sleep 0.05; done
  fail "the conductor lock of $1 could not be held"
}
release_lock() {
  kill "$holder_pid" 2>/dev/null
  wait "$holder_pid" 2>/dev/null
  holder_pid=""
}
expect_requests() {  # expect_requests NAME MARK EXPECTED_LINES
  local seen
  seen="$(requests_since "$2")"
  [[ "$seen" == "$3" ]] || fail "$1: requests were [$seen], want [$3]"
}

export XDG_DATA_HOME="$work/data"
jobs_dir="$XDG_DATA_HOME/com.quorvane.studio/runpod-jobs"
mkdir -p "$jobs_dir"
owner=0123456789ab
printf '%s' "$owner" > "$XDG_DATA_HOME/com.quorvane.studio/runpod-owner-id"

fp_of() { printf "$1%.0s" $(seq 1 64); }  # a fingerprint of one repeated digit
pod_name() { echo "quorvane-$owner-${1:0:20}"; }
# receipt FINGERPRINT STATUS POD_ID|- VERIFIED [LAST_ERROR]: a receipt of episode ep-1.
receipt() {
  local pod=null last_error=null
  [[ "$3" != "-" ]] && pod="\"$3\""
  [[ -n "${5:-}" ]] && last_error="\"$5\""
  write_receipt "$jobs_dir/$1.json" "$1" "$(pod_name "$1")" \
    "{\"status\":\"$2\",\"podId\":$pod,\"terminationVerified\":$4,\"lastError\":$last_error}"
}
# job_field FINGERPRINT KEY: the stored job's member as compact JSON.
job_field() {
  python3 -c 'import json,sys; print(json.dumps(json.load(open(sys.argv[1]))["job"][sys.argv[2]], separators=(",",":")))' \
    "$jobs_dir/$1.json" "$2"
}
key() { printf '{"key":{"episodeId":"%s","sourceFingerprint":"%s"}}' "$1" "$2"; }
cancel() { "$invoke" cancel_runpod_render "$(key "$1" "$2")" 2>/dev/null; }
reconcile() { "$invoke" reconcile_runpod_jobs '{}' 2>/dev/null; }
pod() {  # pod ID NAME CREATED|-: adds a running Pod to the fake's list
  local created=""
  [[ "$3" != "-" ]] && created=",\"createdAt\":\"$3\""
  control pod "{\"id\":\"$1\",\"name\":\"$2\",\"desiredStatus\":\"RUNNING\"$created}"
}
ago() { date -u -d "$1 minutes ago" +%Y-%m-%dT%H:%M:%SZ; }

"$invoke" store_runpod_api_key '{"apiKey":"rpa_TESTKEY0123456789abcdef"}' > /dev/null 2>&1

# ---- Cancel ----
fp1="$(fp_of 1)"
receipt "$fp1" rendering pod-r1 false
pod pod-r1 "$(pod_name "$fp1")" "$(ago 3)"
printf 'tok' | secret-tool store --label=job service com.quorvane.studio account "provider:runpod:job:$fp1"
m="$(mark)"
reply="$(cancel ep-1 "$fp1")"
expect_field "cancel rendering" "$reply" status '"cancelled"'
expect_field "cancel rendering" "$reply" terminationVerified true
expect_field "cancel rendering" "$reply" progressMessage '"Cloud render cancelled and Pod deletion verified"'
expect_field "cancel rendering" "$reply" estimatedAccruedCostCents 2
[[ "$(job_field "$fp1" status)" == '"cancelled"' ]] || fail "cancel rendering: the receipt is not cancelled"
[[ "$(cat "$jobs_dir/$fp1.cancel")" =~ ^20[0-9-]+T[0-9:.]+\+00:00$ ]] || fail "cancel rendering: marker has no cancel time"
expect_requests "cancel rendering" "$m" $'DELETE /v1/pods/pod-r1\nGET /v1/pods/pod-r1'
secret-tool lookup service com.quorvane.studio account "provider:runpod:job:$fp1" > /dev/null 2>&1 &&
  fail "cancel rendering: the job token is still in the vault"

fp2="$(fp_of 2)"
receipt "$fp2" waiting_capacity - false
hold_lock "$fp2"
m="$(mark)"
reply="$(cancel ep-1 "$fp2")"
release_lock
expect_field "cancel without a Pod" "$reply" status '"cancel_requested"'
expect_field "cancel without a Pod" "$reply" progressMessage '"Cancellation requested"'
expect_field "cancel without a Pod" "$reply" updatedAt '"2026-12-17T00:00:00+00:00"'
[[ -e "$jobs_dir/$fp2.cancel" ]] || fail "cancel without a Pod: no marker"
expect_requests "cancel without a Pod" "$m" 'GET /v1/pods'

fp3="$(fp_of 3)"
m="$(mark)"
expect_reject "unknown job" "$(cancel ep-1 "$fp3")" "RUNPOD_JOB_NOT_FOUND"
receipt "$fp3" rendering - false
expect_reject "other episode" "$(cancel ep-2 "$fp3")" "Runpod receipt does not belong to this episode"
[[ -e "$jobs_dir/$fp3.cancel" ]] && fail "other episode: a marker was written"
expect_requests "refusals" "$m" ""
rm -f "$jobs_dir"/*

# ---- Reconciliation ----
fp4="$(fp_of 4)"
receipt "$fp4" failed pod-f4 false "Runpod Pod deletion was not verified"
pod pod-f4 "$(pod_name "$fp4")" "$(ago 30)"
fp5="$(fp_of 5)"
receipt "$fp5" rendering pod-r5 false
pod pod-r5 "$(pod_name "$fp5")" "$(ago 30)"  # an unfinished job's Pod: never swept
pod stray11 "quorvane-$owner-aaaaaaaaaaaaaaaaaaaa" "$(ago 11)"
pod young9 "quorvane-$owner-bbbbbbbbbbbbbbbbbbbb" "$(ago 9)"
pod undated "quorvane-$owner-cccccccccccccccccccc" -
pod theirs "quorvane-fedcba987654-dddddddddddddddddddd" "$(ago 60)"
pod notebook "my-notebook" "$(ago 60)"
before4="$(python3 -c 'import json,sys; j=json.load(open(sys.argv[1]))["job"]; j.pop("terminationVerified"); print(json.dumps(j, sort_keys=True))' "$jobs_dir/$fp4.json")"
hold_lock "$fp5"
m="$(mark)"
reply="$(reconcile)"
release_lock
[[ "$reply" == RESOLVE\ \[* ]] || fail "reconcile: ${reply:0:300}"
n="$(python3 -c 'import json,sys; print(len(json.loads(sys.argv[1][8:])))' "$reply" 2>/dev/null)"
[[ "$n" == 2 ]] || fail "reconcile: $n jobs in the answer, want 2"
[[ "$(job_field "$fp4" terminationVerified)" == true ]] || fail "reconcile: the failed job was not certified"
after4="$(python3 -c 'import json,sys; j=json.load(open(sys.argv[1]))["job"]; j.pop("terminationVerified"); print(json.dumps(j, sort_keys=True))' "$jobs_dir/$fp4.json")"
[[ "$before4" == "$after4" ]] || fail "reconcile: certification changed more than terminationVerified"
seen="$(requests_since "$m")"
deleted="$(grep '^DELETE ' <<<"$seen" | sort | tr '\n' ' ')"
[[ "$deleted" == "DELETE /v1/pods/pod-f4 DELETE /v1/pods/stray11 " ]] || fail "reconcile deleted [$deleted]"
grep -q '^GET /v1/pods/stray11$' <<<"$seen" || fail "reconcile: the stray deletion was not verified"
grep -q '^POST /v1/pods$' <<<"$seen" && fail "reconcile created a Pod"

printf 'corrupt' > "$XDG_DATA_HOME/com.quorvane.studio/runpod-owner-id"
expect_reject "corrupt owner id" "$(reconcile)" "Runpod installation owner id is corrupt"
[[ "$(cat "$XDG_DATA_HOME/com.quorvane.studio/runpod-owner-id")" == corrupt ]] || fail "corrupt owner id was changed"

printf '{' > "$jobs_dir/$(fp_of 6).json"
reply="$(reconcile)"
[[ "$reply" == REJECT\ * ]] || fail "an unreadable receipt did not fail the pass: ${reply:0:300}"

# ---- Live jobs: the conductor runs in another qv-invoke ----
export QUORVANE_TEST_TIME_SCALE=50
printf '\x89PNG\r\n\x1a\n\0\0\0\rIHDRscene-one' > "$work/one.png"
printf '\x89PNG\r\n\x1a\n\0\0\0\rIHDRscene-two' > "$work/two.png"
start_args() {  # EPISODE
  printf '{"input":{"request":{"episodeId":"%s","scenes":[{"path":"%s","durationSeconds":2,"cameraMotion":"still"},{"path":"%s","durationSeconds":2,"cameraMotion":"push_in"}],"preset":"delivery1080p24","maxHourlyRateCents":22,"costCapCents":19},"costAcknowledged":true}}' \
    "$1" "$work/one.png" "$work/two.png"
}
poll() { "$invoke" poll_runpod_render "$(key "$1" "$2")" 2>/dev/null; }
status_of() { reply_field "$(poll "$1" "$2")" status | tr -d '"'; }
# launch EPISODE WANTED_STATUS: starts the job with --wait-background (pid in $starter, fingerprint
# in $fp) and waits until it shows WANTED_STATUS.
launch() {
  local reply
  "$invoke" start_runpod_render "$(start_args "$1")" --wait-background > "$work/start.out" 2>/dev/null &
  starter=$!
  fp=""
  for _ in $(seq 1 1200); do
    grep -q . "$work/start.out" && fp="$(reply_field "$(cat "$work/start.out")" sourceFingerprint | tr -d '"')"
    [[ -n "$fp" ]] && break
    sleep 0.1
  done
  if [[ -n "$fp" ]]; then
    for _ in $(seq 1 3000); do
      [[ "$(status_of "$1" "$fp")" == "$2" ]] && return 0
      sleep 0.05
    done
  fi
  fail "$1: never reached $2 (start answered $(head -c 300 "$work/start.out"))"
  kill -9 "$starter" 2>/dev/null
  wait "$starter" 2>/dev/null
  return 1
}
live_data() {
  fresh_data
  jobs_dir="$(data_dir)/runpod-jobs"
}

# Cancel while rendering.
live_data
control render 100000
m="$(mark)"
if launch ep-cancel rendering; then
  reply="$(cancel ep-cancel "$fp")"
  expect_field "live cancel" "$reply" status '"cancelled"'
  expect_field "live cancel" "$reply" terminationVerified true
  expect_field "live cancel" "$reply" progressMessage '"Cloud render cancelled and Pod deletion verified"'
  wait "$starter" || fail "live cancel: the conductor's qv-invoke failed"
  [[ "$(status_of ep-cancel "$fp")" == cancelled ]] || fail "live cancel: the job did not stay cancelled"
  [[ "$(cat "$jobs_dir/$fp.cancel")" =~ ^20[0-9-]+T[0-9:.]+\+00:00$ ]] || fail "live cancel: marker has no cancel time"
  seen="$(requests_since "$m")"
  [[ "$(grep -c '^POST /v1/pods$' <<<"$seen")" == 1 ]] || fail "live cancel: not exactly one POST /pods"
  grep -q '/output' <<<"$seen" && fail "live cancel: the output was requested"
  [[ -z "$(ls -A "$XDG_DATA_HOME/com.quorvane.studio/cloud-renders" 2>/dev/null)" ]] || fail "live cancel: something was published"
  token_kept "$fp" && fail "live cancel: the job token is still in the vault"
fi

# Cancel while rendering, the deletion check outlasting the conductor's wind-down: the Pod reads
# RUNNING for two seconds after its DELETE, and the cancel waits unscaled.
live_data
control render 100000
control delete "linger 2000"
if launch ep-linger rendering; then
  reply="$(env -u QUORVANE_TEST_TIME_SCALE "$invoke" cancel_runpod_render "$(key ep-linger "$fp")" 2>/dev/null)"
  control delete normal
  wait "$starter" || fail "linger: the conductor's qv-invoke failed"
  expect_field "linger" "$reply" status '"cancelled"'
  expect_field "linger" "$reply" terminationVerified true
  accrued="$(reply_field "$reply" estimatedAccruedCostCents)"
  [[ "$accrued" =~ ^[0-9]+$ ]] || fail "linger: the conductor's accrued cost was lost ($accrued)"
  last="$(reply_field "$reply" lastError)"
  [[ "$last" == \"*\" ]] || fail "linger: the conductor's last error was lost ($last)"
  [[ "$(job_field "$fp" lastError)" == "$last" && "$(job_field "$fp" estimatedAccruedCostCents)" == "$accrued" ]] ||
    fail "linger: the receipt differs from the reply"
fi

# Cancel while no Pod is known (no capacity): the running conductor winds the job down.
live_data
control create capacity
if launch ep-nocap waiting_capacity; then
  reply="$(cancel ep-nocap "$fp")"
  m="$(mark)"
  expect_field "no capacity" "$reply" status '"cancel_requested"'
  expect_field "no capacity" "$reply" progressMessage '"Cancellation requested"'
  wait "$starter" || fail "no capacity: the conductor's qv-invoke failed"
  control create normal
  final="$(poll ep-nocap "$fp")"
  expect_field "no capacity" "$final" status '"cancelled"'
  expect_field "no capacity" "$final" progressMessage '"Cloud render stopped"'
  expect_field "no capacity" "$final" terminationVerified true
  # A create already under way when the cancel landed may still arrive (on a busy machine, after
  # the mark); a second one would be a create attempted after the cancel.
  creates_after="$(grep -c '^POST /v1/pods$' <<<"$(requests_since "$m")")"
  (( creates_after <= 1 )) || fail "no capacity: $creates_after Pod creates after the cancel"
fi

# crashed_while_rendering EPISODE: in fresh data, starts the job and kills its conductor (kill -9)
# once it renders; the fake's Pod creations and armings so far are in $creates and $arms, and the
# next render is short.
crashed_while_rendering() {
  live_data
  control render 100000
  launch "$1" rendering || return 1
  kill -9 "$starter"
  wait "$starter" 2>/dev/null
  creates="$(state podCreates)"
  arms="$(state arms)"
  control render 3
}

# Two reconciliation passes at once (two processes) over a job killed while rendering.
if crashed_while_rendering ep-crash; then
  "$invoke" reconcile_runpod_jobs '{}' --wait-background > "$work/pass1.out" 2>/dev/null &
  p1=$!
  "$invoke" reconcile_runpod_jobs '{}' --wait-background > "$work/pass2.out" 2>/dev/null &
  p2=$!
  wait "$p1" "$p2"
  for out in pass1 pass2; do
    [[ "$(cat "$work/$out.out")" == RESOLVE\ \[* ]] || fail "two passes: $out answered $(cat "$work/$out.out")"
  done
  [[ "$(status_of ep-crash "$fp")" == completed ]] || fail "two passes: the job did not complete"
  [[ "$(state arms)" == $((arms + 1)) ]] || fail "two passes: the worker was armed $(( $(state arms) - arms )) times"
  [[ "$(state podCreates)" == "$creates" ]] || fail "two passes: a second Pod was created"
fi
# The start-up task of the real window, under Xvfb, resumes a job killed while rendering.
if [[ -n "$studio" ]]; then
  if crashed_while_rendering ep-window; then
    Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp 3> "$work/display" 2>/dev/null &
    window_pids="$!"
    for _ in $(seq 1 600); do [[ -s "$work/display" ]] && break; sleep 0.1; done
    DISPLAY=":$(tr -d '\n' < "$work/display")" "$studio" > "$work/studio.out" 2>&1 &
    window_pids="$window_pids $!"
    for _ in $(seq 1 3000); do  # a wide bound: the real window starts slowly on a busy machine
      [[ "$(job_field "$fp" status)" == '"completed"' ]] && break
      sleep 0.1
    done
    [[ "$(job_field "$fp" status)" == '"completed"' ]] ||
      fail "window: the job is $(job_field "$fp" status), not completed ($(tail -3 "$work/studio.out"))"
    [[ "$(job_field "$fp" terminationVerified)" == true ]] || fail "window: Pod deletion not verified"
    [[ "$(state arms)" == $((arms + 1)) ]] || fail "window: the worker was armed $(( $(state arms) - arms )) times"
    [[ "$(state podCreates)" == "$creates" ]] || fail "window: a second Pod was created"
    kill $window_pids 2>/dev/null
    wait $window_pids 2>/dev/null
    window_pids=""
  fi
fi
unset QUORVANE_TEST_TIME_SCALE

rm -f "$jobs_dir"/*
"$invoke" delete_runpod_api_key '{}' > /dev/null 2>&1
m="$(mark)"
reply="$(reconcile)"
[[ "$reply" == "RESOLVE []" ]] || fail "no receipts and no key: got ${reply:0:300}"
expect_requests "no receipts and no key" "$m" ""

end_checks "cancel and reconciliation" "cancel_runpod_render and reconcile_runpod_jobs through qv-invoke: all checks passed"
