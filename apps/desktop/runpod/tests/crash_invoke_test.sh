#!/usr/bin/env bash
# A studio killed (kill -9) while its Pod create request is out, then started again through
# qv-invoke against the kit's fake RunPod, the provider misbehaving on the restart: the first Pod
# list answers 500 or an HTML page, two Pods carry the job's name, the creator cancels, or the new
# Pod is listed late. After each, the fake holds no Pod alive and the job rented one Pod only.
# Then two reconciliation passes: one while another studio starts a job whose Pod the provider
# dates 20 minutes back, and one with a Pod that refuses its deletion beside an hour-old stray.
# Usage: crash_invoke_test.sh QV_INVOKE QV_FAKE_PROVIDERS
set -u
invoke="$1"
fakes="$2"
source "$(dirname "${BASH_SOURCE[0]}")/../../../../tests/kit/runpod_invoke_test_lib.sh"
in_private_keyring "$@"
starter=""
stop_own_processes() { [[ -n "$starter" ]] && kill -9 "$starter" 2>/dev/null; }
make_work_folder qv-runpod-crash
make_worker_mp4 "$work/worker.mp4"
start_fake_runpod "$fakes" "$work/worker.mp4"
export QUORVANE_TEST_TIME_SCALE=50
control render 1

printf '\x89PNG\r\n\x1a\n\0\0\0\rIHDRscene-one' > "$work/one.png"
printf '\x89PNG\r\n\x1a\n\0\0\0\rIHDRscene-two' > "$work/two.png"
request() {  # EPISODE
  printf '{"episodeId":"%s","scenes":[{"path":"%s","durationSeconds":2,"cameraMotion":"still"},{"path":"%s","durationSeconds":2,"cameraMotion":"push_in"}],"preset":"delivery1080p24","maxHourlyRateCents":22,"costCapCents":19}' \
    "$1" "$work/one.png" "$work/two.png"
}
key() { printf '{"key":{"episodeId":"%s","sourceFingerprint":"%s"}}' "$1" "$2"; }
job_field() {  # job_field KEY: the stored job's member of $fp as compact JSON
  python3 -c 'import json,sys; print(json.dumps(json.load(open(sys.argv[1]))["job"][sys.argv[2]], separators=(",",":")))' \
    "$(data_dir)/runpod-jobs/$fp.json" "$1"
}
"$invoke" store_runpod_api_key '{"apiKey":"rpa_TESTKEY0123456789abcdef"}' > /dev/null 2>&1

# crash_during_create EPISODE: in fresh data, starts the job and kills its studio (kill -9) once the
# fake has made the Pod and holds back its create answer; sets fp, pod_name and creates (the fake's
# Pod creations before the start).
crash_during_create() {
  fresh_data
  creates="$(state podCreates)"
  control create hang
  "$invoke" start_runpod_render "{\"input\":{\"request\":$(request "$1"),\"costAcknowledged\":true}}" \
    --wait-background > /dev/null 2>&1 &
  starter=$!
  for _ in $(seq 1 1200); do
    [[ "$(state podCreates)" != "$creates" ]] && break
    sleep 0.05
  done
  kill -9 "$starter"
  wait "$starter" 2>/dev/null
  starter=""
  control create normal
  [[ "$(state podCreates)" == $((creates + 1)) ]] || fail "$1: the create request never reached the fake"
  fp="$(basename "$(ls "$(data_dir)/runpod-jobs/"*.json)" .json)"
  pod_name="quorvane-$(cat "$(data_dir)/runpod-owner-id")-${fp:0:20}"
  [[ "$(job_field podId)" == null ]] || fail "$1: the killed studio had recorded its Pod"
}
twin_pod() { control pod "{\"id\":\"twin-$1\",\"name\":\"$pod_name\",\"desiredStatus\":\"RUNNING\",\"costPerHr\":0.19}"; }
restart() { "$invoke" poll_runpod_render "$(key "$1" "$fp")" --wait-background > /dev/null 2>&1; }
final() { "$invoke" poll_runpod_render "$(key "$1" "$fp")" 2>/dev/null; }
# settled NAME EPISODE STATUS: the job ended in STATUS with its Pods' deletion verified, no Pod is
# alive and no second Pod was rented.
settled() {
  local reply
  reply="$(final "$2")"
  expect_field "$1" "$reply" status "\"$3\""
  expect_field "$1" "$reply" terminationVerified true
  [[ "$(state alive)" == 0 ]] || fail "$1: $(state alive) Pod(s) left alive"
  [[ "$(state podCreates)" == $((creates + 1)) ]] || fail "$1: $(( $(state podCreates) - creates )) Pods rented"
}

# The restart's first Pod list answers 500, or an HTML page with status 200.
for fault in 500 html; do
  crash_during_create "ep-list-$fault"
  control pod-list-next "$fault"
  restart "ep-list-$fault"
  settled "first list $fault" "ep-list-$fault" failed
  token_kept "$fp" && fail "first list $fault: the failed job's token is still in the vault"
done

# Two Pods of the job's name.
crash_during_create ep-twins
twin_pod twins
restart ep-twins
settled "two Pods" ep-twins failed

# The same, cancelled: the cancel deletes both Pods.
crash_during_create ep-cancel
twin_pod cancel
reply="$("$invoke" cancel_runpod_render "$(key ep-cancel "$fp")" 2>/dev/null)"
expect_field "cancel, two Pods" "$reply" status '"cancelled"'
restart ep-cancel
settled "cancel, two Pods" ep-cancel cancelled
token_kept "$fp" && fail "cancel, two Pods: the cancelled job's token is still in the vault"

# The same, the cancel's Pod list failing: the job's conductor, started by reconciliation, settles it.
crash_during_create ep-cancel-later
twin_pod cancel-later
control pod-list-next 500
reply="$("$invoke" cancel_runpod_render "$(key ep-cancel-later "$fp")" 2>/dev/null)"
[[ "$reply" == REJECT\ * ]] || fail "cancel, list 500: got ${reply:0:300}"
"$invoke" reconcile_runpod_jobs '{}' --wait-background > /dev/null 2>&1
settled "cancel, list 500" ep-cancel-later cancelled

# The new Pod is listed late (from the third list after its creation on, 10 s at the 5 s pace of
# the search): the restart waits for it and carries the job to its end on it.
control list-late 2
crash_during_create ep-late
control list-late 0
restart ep-late
settled "listed late" ep-late completed
expect_field "listed late" "$(final ep-late)" podId "\"fakepod$((creates + 1))\""

# ---- Reconciliation beside another studio ----
# wait_for_request LINE: until the fake has logged the request LINE (it writes its log every 100 ms).
wait_for_request() {
  for _ in $(seq 1 1200); do
    grep -qx "$1" "$work/requests.log" && return 0
    sleep 0.05
  done
  fail "the fake never saw $1"
}
fresh_data
jobs_dir="$(data_dir)/runpod-jobs"
mkdir -p "$jobs_dir"
owner=0123456789ab
printf '%s' "$owner" > "$(data_dir)/runpod-owner-id"
old_fp="$(printf '4%.0s' $(seq 1 64))"
write_receipt "$jobs_dir/$old_fp.json" "$old_fp" "quorvane-$owner-${old_fp:0:20}" \
  '{"status":"failed","podId":"pod-old","terminationVerified":false}'
control pod "{\"id\":\"pod-old\",\"name\":\"quorvane-$owner-${old_fp:0:20}\",\"desiredStatus\":\"RUNNING\"}"
# The pass's deletion of the old Pod is answered only once the other studio has created its Pod, so
# the new job starts after the pass read its receipts and before its sweep; the provider dates the
# new Pod 20 minutes back.
control hold-delete pod-old
control pod-age 1200
control render 100000
"$invoke" reconcile_runpod_jobs '{}' > "$work/pass.out" 2>/dev/null &
pass=$!
wait_for_request "DELETE /v1/pods/pod-old"
creates="$(state podCreates)"
"$invoke" start_runpod_render "{\"input\":{\"request\":$(request ep-new),\"costAcknowledged\":true}}" \
  --wait-background > "$work/start.out" 2>/dev/null &
starter=$!
wait "$pass"
control pod-age 0
[[ "$(cat "$work/pass.out")" == RESOLVE\ \[* ]] || fail "pass beside a new job: $(head -c 300 "$work/pass.out")"
new_pod="fakepod$((creates + 1))"
sleep 0.3  # the fake writes its log every 100 ms
grep -qx "DELETE /v1/pods/$new_pod" "$work/requests.log" && fail "the pass deleted the new job's Pod"
for _ in $(seq 1 1200); do grep -q . "$work/start.out" && break; sleep 0.05; done
fp="$(reply_field "$(cat "$work/start.out")" sourceFingerprint | tr -d '"')"
reply="$("$invoke" cancel_runpod_render "$(key ep-new "$fp")" 2>/dev/null)"
expect_field "new job" "$reply" status '"cancelled"'
wait "$starter"
starter=""
[[ "$(state alive)" == 0 ]] || fail "pass beside a new job: $(state alive) Pod(s) left alive"

# A known Pod that refuses its deletion, and an hour-old stray Pod of this installation.
control stubborn pod-stuck
stuck_fp="$(printf '5%.0s' $(seq 1 64))"
write_receipt "$jobs_dir/$stuck_fp.json" "$stuck_fp" "quorvane-$owner-${stuck_fp:0:20}" \
  '{"status":"failed","podId":"pod-stuck","terminationVerified":false}'
control pod "{\"id\":\"pod-stuck\",\"name\":\"quorvane-$owner-${stuck_fp:0:20}\",\"desiredStatus\":\"RUNNING\"}"
control pod "{\"id\":\"stray60\",\"name\":\"quorvane-$owner-aaaaaaaaaaaaaaaaaaaa\",\"desiredStatus\":\"RUNNING\",\"createdAt\":\"$(date -u -d '60 minutes ago' +%Y-%m-%dT%H:%M:%SZ)\"}"
reply="$("$invoke" reconcile_runpod_jobs '{}' 2>/dev/null)"
[[ "$reply" == "REJECT Runpod Pod deletion failed with HTTP status 500 Internal Server Error" ]] ||
  fail "stubborn Pod: the pass answered ${reply:0:300}"
wait_for_request "GET /v1/pods/stray60"
[[ "$(state alive)" == 1 ]] || fail "stubborn Pod: $(state alive) Pods alive, want the stubborn one alone"

end_checks "crash during create" "kill -9 during the Pod create request, then restarts through qv-invoke: all checks passed"
