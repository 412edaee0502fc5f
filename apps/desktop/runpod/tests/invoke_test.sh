#!/usr/bin/env bash
# preflight_runpod_render through qv-invoke: the real dispatcher, vault (a private keyring holding a
# RunPod key) and data folder, against the kit's fake RunPod, registries and bundle host on
# 127.0.0.1 with their test CA. Usage: invoke_test.sh QV_INVOKE QV_FAKE_PROVIDERS
set -u
invoke="$1"
fakes="$2"
source "$(dirname "${BASH_SOURCE[0]}")/../../../../tests/kit/runpod_invoke_test_lib.sh"
in_private_keyring "$@"
make_work_folder qv-runpod-invoke
start_fake_runpod "$fakes"
fake_sha="$QUORVANE_TEST_WORKER_BUNDLE_SHA256"

# Sources: two PNG scenes, also copied under other names.
mkdir -p "$work/src/other"
printf '\x89PNG\r\n\x1a\n\0\0\0\rIHDRscene-one' > "$work/src/one.png"
printf '\x89PNG\r\n\x1a\n\0\0\0\rIHDRscene-two' > "$work/src/two.png"
cp "$work/src/one.png" "$work/src/other/first.PNG"
cp "$work/src/two.png" "$work/src/other/second.png"

request() {  # request EPISODE SCENE1 SCENE2 CAP COSTCAP [EXTRA_JSON_MEMBERS]
  printf '{"request":{"episodeId":"%s","scenes":[{"path":"%s","durationSeconds":2,"cameraMotion":"still"},{"path":"%s","durationSeconds":2,"cameraMotion":"push_in"}],"preset":"delivery1080p24","maxHourlyRateCents":%s,"costCapCents":%s%s}}' \
    "$1" "$2" "$3" "$4" "$5" "${6:-}"
}
standard() { request ep-1 "$work/src/one.png" "$work/src/two.png" 22 "${1:-19}"; }

preflight() { "$invoke" preflight_runpod_render "$1" 2>/dev/null; }
expect_no_requests() {
  local seen
  seen="$(requests_since "$2")"
  [[ -z "$seen" ]] || fail "$1: requests were made: $seen"
}

"$invoke" store_runpod_api_key '{"apiKey":"rpa_TESTKEY0123456789abcdef"}' > /dev/null 2>&1

# ---- Ready ----
fresh_data
m="$(mark)"
reply="$(preflight "$(standard)")"
expect_field ready "$reply" ready true
expect_field ready "$reply" message '"Runpod is configured; no Pod is created until you confirm"'
expect_field ready "$reply" estimatedMaximumCents 19
expect_field ready "$reply" balanceUsd 25.0
expect_field ready "$reply" gpuLadder '["NVIDIA RTX A5000","NVIDIA GeForce RTX 3090"]'
expect_field ready "$reply" safeToFallback true
fp="$(reply_field "$reply" sourceFingerprint | tr -d '"')"
expect_field ready "$reply" jobId "\"qv-render-${fp:0:32}\""
independent="$(python3 - "$work/src/one.png" "$work/src/two.png" "$fake_sha" <<'PY'
import hashlib, json, sys
one, two, bundle = sys.argv[1], sys.argv[2], sys.argv[3]
sha = lambda p: hashlib.sha256(open(p, "rb").read()).hexdigest()
canonical = {
    "audio": None,
    "deployment": {
        "bundleSha256": bundle,
        "bundleUrl": "https://downloads.quorvane.studio/downloads/quorvane/runpod-render/%s.tar.gz" % bundle,
        "imageName": "runpod/pytorch:2.4.0-py3.11-cuda12.4.1-devel-ubuntu22.04@sha256:"
                     "355c532dbb101a6ad12083beffc9aac84b29ec2ae2fb720ee10422c3769c0a20",
        "mode": "bootstrap",
    },
    "preset": {"crf": 17, "fps": 24, "height": 1080, "width": 1920},
    "scenes": [
        {"assetSha256": sha(one), "cameraMotion": "still", "contentType": "image/png", "durationSeconds": 2},
        {"assetSha256": sha(two), "cameraMotion": "push_in", "contentType": "image/png", "durationSeconds": 2},
    ],
    "schemaVersion": 2,
    "videoRangePolicy": "jpeg-pc-to-bt709-tv-v1",
}
print(hashlib.sha256(json.dumps(canonical, sort_keys=True, separators=(",", ":")).encode()).hexdigest())
PY
)"
[[ "$fp" == "$independent" ]] || fail "fingerprint $fp is not the canonical input's SHA-256 $independent"
seen="$(requests_since "$m")"
grep -q '^POST /v1/pods$' <<<"$seen" && fail "ready preflight created a Pod"
grep -q '^POST /graphql$' <<<"$seen" || fail "ready preflight did not ask the balance"
grep -q '^GET /v1/pods$' <<<"$seen" || fail "ready preflight did not list Pods"
grep -q "^GET /downloads/quorvane/runpod-render/$fake_sha.tar.gz$" <<<"$seen" || fail "bundle not checked"
[[ -z "$(ls -A "$(data_dir)/runpod-jobs")" ]] || fail "preflight wrote into runpod-jobs"
[[ ! -e "$(data_dir)/runpod-ledger.jsonl" ]] || fail "preflight wrote a ledger"
[[ ! -e "$(data_dir)/cloud-renders" ]] || fail "preflight made the cloud-renders folder"
[[ "$(cat "$(data_dir)/runpod-owner-id")" =~ ^[0-9a-f]{12}$ ]] || fail "owner id is not 12 lower-case digits"
token_kept "$fp" && fail "preflight stored a job token"
other="$(preflight "$(request ep-2 "$work/src/other/first.PNG" "$work/src/other/second.png" 22 40)")"
expect_field "same files elsewhere" "$other" sourceFingerprint "\"$fp\""

# ---- Not ready ----
owner="$(cat "$(data_dir)/runpod-owner-id")"
reply="$(preflight "$(standard 18)")"
expect_field "cost cap 18" "$reply" ready false
expect_field "cost cap 18" "$reply" message '"The approved total cost cap is below the bounded worst case"'
control balance 10.18
reply="$(preflight "$(standard)")"
expect_field "balance 10.18" "$reply" message '"Runpod balance must retain the $10 production buffer after the bounded maximum"'
control balance 10.19
reply="$(preflight "$(standard)")"
expect_field "balance 10.19" "$reply" ready true
control balance 25

deployment='"Cloud worker deployment is not configured as either a public immutable image (QUORVANE_RUNPOD_IMAGE) or a verified content-addressed bundle (QUORVANE_RUNPOD_BUNDLE_URL + QUORVANE_RUNPOD_BUNDLE_SHA256)"'
control bundle redirect
reply="$(preflight "$(standard)")"
expect_field "redirecting bundle host" "$reply" message "$deployment"
expect_field "redirecting bundle host" "$reply" ready false
control bundle huge
reply="$(preflight "$(standard)")"
expect_field "256 MiB chunked bundle" "$reply" message "$deployment"
sleep 0.5
sent="$(state bundleBytesSent)"
(( sent < 268435456 )) || fail "the client read the whole 256 MiB bundle ($sent bytes sent)"
control bundle normal
placeholder="$(QUORVANE_TEST_WORKER_BUNDLE_SHA256= preflight "$(standard)")"
expect_field "built-in placeholder" "$placeholder" message "$deployment"
expect_field "built-in placeholder" "$placeholder" safeToFallback true
expect_field "built-in placeholder" "$placeholder" balanceUsd 25.0

control pod "{\"id\":\"pod-a\",\"name\":\"quorvane-$owner-${fp:0:20}\",\"desiredStatus\":\"RUNNING\"}"
reply="$(preflight "$(standard)")"
expect_field "matching Pod" "$reply" message '"An existing cloud receipt or Pod must be reconciled before starting"'
expect_field "matching Pod" "$reply" safeToFallback false
expect_field "matching Pod" "$reply" ready false
control bundle redirect
reply="$(preflight "$(standard)")"
expect_field "matching Pod, unverified deployment" "$reply" message '"An existing cloud receipt or Pod must be reconciled before starting"'
control bundle normal
control pod "{\"id\":\"pod-b\",\"name\":\"quorvane-$owner-${fp:0:20}\",\"desiredStatus\":\"RUNNING\"}"
expect_reject "two Pods" "$(preflight "$(standard)")" "Multiple Runpod Pods matched one durable render receipt"

fresh_data  # the Pods above carry the old owner id: no longer this installation's job name
mkdir -p "$(data_dir)/runpod-jobs"
: > "$(data_dir)/runpod-jobs/$fp.json"
m="$(mark)"
reply="$(preflight "$(standard)")"
expect_field "empty receipt" "$reply" message '"A saved cloud receipt must be resumed before starting"'
expect_field "empty receipt" "$reply" balanceUsd null
expect_field "empty receipt" "$reply" safeToFallback false
expect_no_requests "empty receipt" "$m"
rm "$(data_dir)/runpod-jobs/$fp.json"

prior="$(printf 'a%.0s' $(seq 1 64))"
write_receipt "$(data_dir)/runpod-jobs/$prior.json" "$prior" "quorvane-000000000000-${prior:0:20}" \
  '{"gpuType":null,"hourlyRateCents":null,"estimatedAccruedCostCents":null}' '{"startedAt":null}'
m="$(mark)"
reply="$(preflight "$(standard)")"
expect_field "unsettled receipt" "$reply" message "\"A prior cloud receipt ($prior) for this episode must be reconciled before the range-policy upgrade can start\""
expect_field "unsettled receipt" "$reply" balanceUsd null
expect_no_requests "unsettled receipt" "$m"
rm "$(data_dir)/runpod-jobs/$prior.json"

# ---- Rejections ----
control balance oversize
expect_reject "2 MiB + 1 balance answer" "$(preflight "$(standard)")" "Runpod response exceeded its safety limit"
control balance 25

m="$(mark)"
expect_reject "23 cents without premium" "$(preflight "$(request ep-1 "$work/src/one.png" "$work/src/two.png" 23 19)")" \
  "Cloud hourly rate cap is not approved"
expect_reject "1-second scene" "$(preflight "$(standard | sed 's/"durationSeconds":2,"cameraMotion":"still"/"durationSeconds":1,"cameraMotion":"still"/')")" \
  "Cloud scene durations must be between 2 and 30 seconds"
expect_reject "0 scenes" "$(preflight '{"request":{"episodeId":"ep-1","scenes":[],"preset":"delivery1080p24","maxHourlyRateCents":22,"costCapCents":19}}')" \
  "Cloud render needs between 1 and 100 scenes"
many="$(python3 -c 'import json,sys; print(json.dumps({"request":{"episodeId":"ep-1","scenes":[{"path":sys.argv[1],"durationSeconds":2,"cameraMotion":"still"}]*101,"preset":"delivery1080p24","maxHourlyRateCents":22,"costCapCents":19}}))' "$work/src/one.png")"
expect_reject "101 scenes" "$(preflight "$many")" "Cloud render needs between 1 and 100 scenes"
expect_reject "episode a.b" "$(preflight "$(request a.b "$work/src/one.png" "$work/src/two.png" 22 19)")" "episode id is invalid"
expect_reject "PNG soundtrack" "$(preflight "$(request ep-1 "$work/src/one.png" "$work/src/two.png" 22 19 ",\"audioPath\":\"$work/src/two.png\"")")" \
  "Cloud soundtrack must be an audio file"
expect_no_requests "plan refusals" "$m"

"$invoke" delete_runpod_api_key '{}' > /dev/null 2>&1
m="$(mark)"
expect_reject "no key" "$(preflight "$(standard)")" "Runpod API key is not available in the credential vault"
expect_no_requests "no key" "$m"

end_checks preflight "preflight_runpod_render through qv-invoke: all checks passed"
