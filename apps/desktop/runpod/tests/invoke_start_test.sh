#!/usr/bin/env bash
# start_runpod_render and poll_runpod_render through qv-invoke, carried to the end of the job with
# --wait-background, against the kit's fake RunPod and fake worker (which serves an MP4 made here by
# FFmpeg): the main road, crashes (kill -9) while rendering and while downloading, two overlapping
# starts, faults and refusals. Usage: invoke_start_test.sh QV_INVOKE QV_FAKE_PROVIDERS
set -u
invoke="$1"
fakes="$2"
source "$(dirname "${BASH_SOURCE[0]}")/../../../../tests/kit/runpod_invoke_test_lib.sh"
in_private_keyring "$@"
make_work_folder qv-runpod-start
make_worker_mp4 "$work/worker.mp4"
start_fake_runpod "$fakes" "$work/worker.mp4"
export QUORVANE_TEST_TIME_SCALE=50

printf '\x89PNG\r\n\x1a\n\0\0\0\rIHDRscene-one' > "$work/one.png"
printf '\x89PNG\r\n\x1a\n\0\0\0\rIHDRscene-two' > "$work/two.png"
render_request() {  # EPISODE [COSTCAP] [SECOND_SCENE]
  printf '{"episodeId":"%s","scenes":[{"path":"%s","durationSeconds":2,"cameraMotion":"still"},{"path":"%s","durationSeconds":2,"cameraMotion":"push_in"}],"preset":"delivery1080p24","maxHourlyRateCents":22,"costCapCents":%s}' \
    "$1" "$work/one.png" "${3:-$work/two.png}" "${2:-19}"
}
start_args() { printf '{"input":{"request":%s,"costAcknowledged":%s}}' "$(render_request "$1" "${2:-19}" "${4:-}")" "${3:-true}"; }
key_args() { printf '{"key":{"episodeId":"%s","sourceFingerprint":"%s"}}' "$1" "$2"; }
# field REPLY KEY: the member, a string as its text and anything else as JSON ("REJECT ..." replies
# give ""); this script's expect_field compares by it.
field() {
  python3 -c 'import json,sys
line=sys.argv[1]
if not line.startswith("RESOLVE "): sys.exit(0)
v=json.loads(line[8:])[sys.argv[2]]
print(v if isinstance(v,str) else json.dumps(v))' "$1" "$2"
}
expect_field() {  # NAME REPLY KEY EXPECTED
  local got
  got="$(field "$2" "$3")"
  [[ "$got" == "$4" ]] || fail "$1: $3 is '$got', want '$4' (${2:0:400})"
}
fingerprint_of() { field "$("$invoke" preflight_runpod_render "{\"request\":$(render_request "$1")}" 2>/dev/null)" sourceFingerprint; }
leftovers() {  # lock, marker, temporary or partial files
  find "$(data_dir)" \( -name '*.lock' -o -name '*.cancel' -o -name '*.tmp' -o -name '*.partial.mp4' -o -name '*backup*' \) | head -5
}

"$invoke" store_runpod_api_key '{"apiKey":"rpa_TESTKEY0123456789abcdef"}' > /dev/null 2>&1

# ---- Main road ----
fresh_data
fp="$(fingerprint_of ep-main)"
control render 100000  # "rendering" until a poll has seen it, however slow the polls are
m="$(mark)"
"$invoke" start_runpod_render "$(start_args ep-main)" --wait-background > "$work/start.out" 2>/dev/null &
starter=$!
statuses=""
for _ in $(seq 1 3000); do
  reply="$("$invoke" poll_runpod_render "$(key_args ep-main "$fp")" 2>/dev/null)"
  [[ "$reply" == "REJECT RUNPOD_JOB_NOT_FOUND" && -s "$work/start.out" ]] && fail "a poll answered RUNPOD_JOB_NOT_FOUND after the start"
  s="$(field "$reply" status)"
  [[ "$s" == rendering && "${statuses##* }" != rendering ]] && control render 0  # seen: the render ends
  [[ -n "$s" && "$s" != "${statuses##* }" ]] && statuses="$statuses $s"
  [[ "$s" == completed || "$s" == failed ]] && break
  sleep 0.05
done
wait "$starter" || fail "start --wait-background exited non-zero"
first="$(cat "$work/start.out")"
expect_field "start" "$first" status preflighting
expect_field "start" "$first" progressMessage "Cloud render receipt created"
expect_field "start" "$first" estimatedCostCents 19
expect_field "start" "$first" originalDurationSeconds 3
python3 - "$statuses" <<'PY' || fail "statuses out of order:$statuses"
import sys
order = ["preflighting", "waiting_capacity", "starting", "uploading", "rendering", "downloading", "completed"]
seen = sys.argv[1].split()
idx = [order.index(s) for s in seen]
sys.exit(0 if idx == sorted(idx) and seen[-1] == "completed" and "rendering" in seen else 1)
PY
final="$("$invoke" poll_runpod_render "$(key_args ep-main "$fp")" 2>/dev/null)"
expect_field "final" "$final" status completed
expect_field "final" "$final" progressPercent 100
expect_field "final" "$final" progressMessage "Cloud MP4 validated; Pod deletion verified"
expect_field "final" "$final" terminationVerified true
expect_field "final" "$final" podId fakepod1
expect_field "final" "$final" gpuType "NVIDIA RTX A5000"
expect_field "final" "$final" hourlyRateCents 19
expect_field "final" "$final" fps 31.25
expect_field "final" "$final" outputSha256 "$(sha256sum "$work/worker.mp4" | cut -d' ' -f1)"
expect_field "final" "$final" outputPath "$(data_dir)/cloud-renders/ep-main-${fp:0:16}.mp4"
cmp -s "$work/worker.mp4" "$(data_dir)/cloud-renders/ep-main-${fp:0:16}.mp4" || fail "published MP4 differs from the worker's"
seen="$(requests_since "$m")"
[[ "$(grep -c '^POST /v1/pods$' <<<"$seen")" == 1 ]] || fail "main road: not exactly one POST /pods"
[[ "$(grep -c '^POST /v1/jobs$' <<<"$seen")" == 1 ]] || fail "main road: not exactly one arming"
[[ "$(grep -c '/complete$' <<<"$seen")" == 1 ]] || fail "main road: not exactly one completion"
grep -A1 '^DELETE /v1/pods/fakepod1$' <<<"$seen" | tail -1 | grep -q '^GET /v1/pods/fakepod1$' || fail "no verification after DELETE"
[[ "$(state badTokens)" == 0 ]] || fail "the worker saw a request without the job token"
[[ "$(grep -o '"event":"[a-z]*"' "$(data_dir)/runpod-ledger.jsonl" | tr '\n' ' ')" == '"event":"created" "event":"finished" ' ]] ||
  fail "ledger: $(cat "$(data_dir)/runpod-ledger.jsonl")"
token_kept "$fp" && fail "token kept"
[[ -z "$(leftovers)" ]] || fail "leftover files: $(leftovers)"
m="$(mark)"
again="$("$invoke" start_runpod_render "$(start_args ep-main)" 2>/dev/null)"
expect_field "repeated start" "$again" status completed
grep -q '/v1/pods' <<<"$(requests_since "$m")" && fail "repeated start talked to /pods"

# ---- kill -9 while rendering ----
fresh_data
fp="$(fingerprint_of ep-crash)"
control render 100000
creates_before="$(state podCreates)"
"$invoke" start_runpod_render "$(start_args ep-crash)" --wait-background > /dev/null 2>&1 &
starter=$!
for _ in $(seq 1 3000); do
  [[ "$(field "$("$invoke" poll_runpod_render "$(key_args ep-crash "$fp")" 2>/dev/null)" status)" == rendering ]] && break
  sleep 0.05
done
kill -9 "$starter"
wait "$starter" 2>/dev/null
puts_before="$(state puts)"
arms_before="$(state arms)"
control render 3
resumed="$("$invoke" poll_runpod_render "$(key_args ep-crash "$fp")" --wait-background 2>/dev/null)"
expect_field "poll after the crash" "$resumed" status rendering
final="$("$invoke" poll_runpod_render "$(key_args ep-crash "$fp")" 2>/dev/null)"
expect_field "after the crash" "$final" status completed
expect_field "after the crash" "$final" podId "fakepod$((creates_before + 1))"
[[ "$(state podCreates)" == $((creates_before + 1)) ]] || fail "the crash cost a second Pod"
[[ "$(state puts)" == "$puts_before" ]] || fail "assets were sent again after the crash"
[[ "$(state arms)" == $((arms_before + 1)) ]] || fail "the job was not armed again"

# ---- kill -9 during the download ----
fresh_data
fp="$(fingerprint_of ep-fetch)"
control render 1
control ranges 10000,120000  # the first range at once, every later one held for two minutes
"$invoke" start_runpod_render "$(start_args ep-fetch)" --wait-background > /dev/null 2>&1 &
starter=$!
partial="$(data_dir)/cloud-renders/.ep-fetch-${fp:0:16}.cloud-${fp:0:12}.partial.mp4"
for _ in $(seq 1 3000); do
  [[ -f "$partial" && "$(stat -c %s "$partial")" == 10000 ]] && break
  sleep 0.05
done
kill -9 "$starter"
wait "$starter" 2>/dev/null
[[ "$(stat -c %s "$partial" 2>/dev/null)" == 10000 ]] || fail "the partial file does not hold the first range"
cmp -s -n 10000 "$partial" "$work/worker.mp4" || fail "the partial file's bytes differ from the first range"
control ranges 10000,0
"$invoke" poll_runpod_render "$(key_args ep-fetch "$fp")" --wait-background > /dev/null 2>&1
final="$("$invoke" poll_runpod_render "$(key_args ep-fetch "$fp")" 2>/dev/null)"
expect_field "download resumed" "$final" status completed
cmp -s "$work/worker.mp4" "$(data_dir)/cloud-renders/ep-fetch-${fp:0:16}.mp4" || fail "resumed download differs"
starts="$(fake_get runpod/state | python3 -c 'import json,sys; print(min(json.load(sys.stdin)["rangeStarts"] or [0]))')"
[[ "$starts" == 10000 ]] || fail "the resumed run asked for bytes before 10000 (first start $starts)"
control ranges 0,0

# ---- A new job does not continue another attempt's partial download ----
fresh_data
fp="$(fingerprint_of ep-stale)"
control render 1
mkdir -p "$(data_dir)/cloud-renders"
head -c 5000 /dev/zero > "$(data_dir)/cloud-renders/.ep-stale-${fp:0:16}.cloud-${fp:0:12}.partial.mp4"
"$invoke" start_runpod_render "$(start_args ep-stale)" --wait-background > /dev/null 2>&1
final="$("$invoke" poll_runpod_render "$(key_args ep-stale "$fp")" 2>/dev/null)"
expect_field "stale partial file" "$final" status completed
cmp -s "$work/worker.mp4" "$(data_dir)/cloud-renders/ep-stale-${fp:0:16}.mp4" || fail "stale partial file: output differs"

# ---- Two overlapping starts of one source ----
fresh_data
control render 2
creates_before="$(state podCreates)"
"$invoke" start_runpod_render "$(start_args ep-twice)" --wait-background > /dev/null 2>&1 &
a=$!
"$invoke" start_runpod_render "$(start_args ep-twice)" --wait-background > /dev/null 2>&1 &
b=$!
wait "$a" "$b"
[[ "$(state podCreates)" == $((creates_before + 1)) ]] || fail "two starts rented $(( $(state podCreates) - creates_before )) Pods"
[[ "$(grep -c '"event":"created"' "$(data_dir)/runpod-ledger.jsonl")" == 1 ]] || fail "two starts wrote two created lines"
[[ "$(ls "$(data_dir)/runpod-jobs" | grep -c '\.json$')" == 1 ]] || fail "two starts wrote two receipts"

# ---- Faults ----
fault_run() {  # NAME: starts ep-<NAME> in fresh data and waits for its end; sets fp and final
  fresh_data
  fp="$(fingerprint_of "ep-$1")"
  "$invoke" start_runpod_render "$(start_args "ep-$1")" --wait-background > /dev/null 2>&1
  final="$("$invoke" poll_runpod_render "$(key_args "ep-$1" "$fp")" 2>/dev/null)"
}
control create 500-appears
creates_before="$(state podCreates)"
fault_run adopt
control create normal
expect_field "500 create, Pod appears" "$final" status completed
[[ "$(state podCreates)" == $((creates_before + 1)) ]] || fail "adoption created twice"

control worker vidar
fault_run vidar
control worker normal
expect_field "worker failure" "$final" status failed
expect_field "worker failure" "$final" lastError "Cloud worker failed (VIDAR_OZAD)"
expect_field "worker failure" "$final" terminationVerified true

control worker wrong-sha
fault_run digest
control worker normal
expect_field "wrong digest" "$final" lastError "Downloaded cloud output failed size or SHA-256 validation"
[[ -z "$(ls "$(data_dir)/cloud-renders")" ]] || fail "wrong digest: something was published or kept"

control delete stays
fault_run stays
control delete normal
expect_field "Pod still running" "$final" status failed
expect_field "Pod still running" "$final" progressMessage "Output is valid but Pod deletion was not verified"
expect_field "Pod still running" "$final" terminationVerified false
[[ -s "$(data_dir)/cloud-renders/ep-stays-${fp:0:16}.mp4" ]] || fail "Pod still running: output not kept"
token_kept "$fp" || fail "token not kept"
[[ "$("$invoke" start_runpod_render "$(start_args ep-stays)" 2>/dev/null)" == \
   "REJECT RUNPOD_STATE_AMBIGUOUS: prior cloud job has unverified Pod termination" ]] || fail "restart after unverified deletion"

# ---- Refusals: nothing written ----
fresh_data
refuse() {  # NAME EXPECTED ARGS
  local got
  got="$("$invoke" start_runpod_render "$3" 2>/dev/null)"
  [[ "$got" == "REJECT $2" ]] || fail "$1: got $got"
  [[ -z "$(ls -A "$(data_dir)/runpod-jobs" 2>/dev/null)" && ! -e "$(data_dir)/runpod-ledger.jsonl" ]] || fail "$1 wrote files"
}
refuse "no acknowledgement" "Explicit Runpod cost acknowledgement is required" "$(start_args ep-r 19 false)"
refuse "cost cap 18" "Runpod cost cap is below the bounded maximum" "$(start_args ep-r 18)"
QUORVANE_TEST_WORKER_BUNDLE_SHA256= refuse "placeholder deployment" \
  "RUNPOD_UNAVAILABLE_NO_JOB: worker image or bootstrap bundle is not anonymously retrievable and integrity verified" "$(start_args ep-r)"
control balance 10.18
refuse "balance 10.18" "RUNPOD_UNAVAILABLE_NO_JOB: balance must retain the \$10 production buffer" "$(start_args ep-r)"
control balance 25
fp="$(fingerprint_of ep-r)"
control pod "{\"id\":\"stray1\",\"name\":\"quorvane-$(cat "$(data_dir)/runpod-owner-id")-${fp:0:20}\"}"
refuse "matching Pod" "RUNPOD_STATE_AMBIGUOUS: matching Pod exists without an active receipt" "$(start_args ep-r)"
[[ "$("$invoke" poll_runpod_render "$(key_args ep-r "$fp")" 2>/dev/null)" == "REJECT RUNPOD_JOB_NOT_FOUND" ]] || fail "poll of no job"
fresh_data
fault_run owned
[[ "$("$invoke" poll_runpod_render "$(key_args ep-other "$fp")" 2>/dev/null)" == \
   "REJECT Runpod receipt does not belong to this episode" ]] || fail "poll of another episode's job"

end_checks "cloud start" "start_runpod_render and poll_runpod_render through qv-invoke: all checks passed"
