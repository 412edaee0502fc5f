#!/usr/bin/env bash
# preflight_runpod_render through qv-invoke: the real dispatcher, vault (a private keyring holding a
# RunPod key) and data folder, against the kit's fake RunPod, registries and bundle host on
# 127.0.0.1 with their test CA. Usage: invoke_test.sh QV_INVOKE QV_FAKE_PROVIDERS
set -u
invoke="$1"
fakes="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../../../.." && pwd)"
if [[ -z "${QV_TEST_KEYRING:-}" ]]; then
  exec dbus-run-session -- bash "$root/scripts/with-keyring.sh" bash "${BASH_SOURCE[0]}" "$@"
fi
if [[ -n "${QV_TEST_KEYRING_ERROR:-}" ]]; then
  echo "FAIL: no private keyring: $QV_TEST_KEYRING_ERROR"
  exit 1
fi

work="$(mktemp -d)"
fake_pid=""
cleanup() {
  [[ -n "$fake_pid" ]] && kill "$fake_pid" 2>/dev/null && wait "$fake_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

: > "$work/routes"
"$fakes" --pki "$work/pki" --routes "$work/routes" --log "$work/requests.log" --port-file "$work/port" \
  --with runpod > "$work/fake.out" 2>&1 &
fake_pid=$!
for _ in $(seq 1 300); do [[ -s "$work/port" && -s "$work/pki/runpod/bundle.sha256" ]] && break; sleep 0.1; done
port="$(tr -d '\n' < "$work/port")"
export QUORVANE_TEST_CONNECT_TO="::127.0.0.1:$port"
export QUORVANE_TEST_CA_FILE="$work/pki/ca.pem"
fake_sha="$(cat "$work/pki/runpod/bundle.sha256")"
export QUORVANE_TEST_WORKER_BUNDLE_SHA256="$fake_sha"

control() {  # control PATH BODY: steers the fake
  curl -s --fail --cacert "$work/pki/ca.pem" --connect-to "::127.0.0.1:$port" -X POST --data-binary "$2" \
    "https://localhost/__fake/runpod/$1" > /dev/null || fail "fake control $1"
}
requests_since() {  # the studio's requests after log line $1 (the fake writes its log every 100 ms)
  sleep 0.3
  tail -n +"$(($1 + 1))" "$work/requests.log" | grep -v ' /__fake/'
}
mark() { wc -l < "$work/requests.log"; }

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

fresh_data() {
  export XDG_DATA_HOME="$work/data-$RANDOM$RANDOM"
  mkdir -p "$XDG_DATA_HOME"
}
data_dir() { echo "$XDG_DATA_HOME/com.quorvane.studio"; }
preflight() { "$invoke" preflight_runpod_render "$1" 2>/dev/null; }
# reply_field REPLY KEY: the member as compact JSON ("REJECT ..." replies give "").
reply_field() {
  python3 -c 'import json,sys
line=sys.argv[1]
if not line.startswith("RESOLVE "): sys.exit(0)
print(json.dumps(json.loads(line[8:])[sys.argv[2]], separators=(",",":")))' "$1" "$2"
}
expect_field() {  # expect_field NAME REPLY KEY EXPECTED_JSON
  local got
  got="$(reply_field "$2" "$3")"
  [[ "$got" == "$4" ]] || fail "$1: $3 is $got, want $4 (reply: ${2:0:300})"
}
expect_reject() {  # expect_reject NAME REPLY TEXT
  [[ "$2" == "REJECT $3" ]] || fail "$1: got ${2:0:300}, want REJECT $3"
}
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
secret-tool lookup service com.quorvane.studio account "provider:runpod:job:$fp" > /dev/null 2>&1 &&
  fail "preflight stored a job token"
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
sent="$(curl -s --cacert "$work/pki/ca.pem" --connect-to "::127.0.0.1:$port" https://localhost/__fake/runpod/state |
  python3 -c 'import json,sys; print(json.load(sys.stdin)["bundleBytesSent"])')"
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
python3 - "$(data_dir)/runpod-jobs/$prior.json" "$prior" <<'PY'
import json, sys
path, fp = sys.argv[1], sys.argv[2]
job = {"jobId": "qv-render-" + fp[:32], "episodeId": "ep-1", "sourceFingerprint": fp, "status": "rendering",
       "progressMessage": "Cloud render started", "progressPercent": 25, "podId": None, "gpuType": None, "fps": None,
       "hourlyRateCents": None, "estimatedCostCents": 19, "estimatedAccruedCostCents": None,
       "originalDurationSeconds": 2, "sceneDurationsSeconds": [2], "retimed": False, "retimingMessage": None,
       "outputPath": None, "outputSha256": None, "terminationVerified": False, "lastError": None,
       "updatedAt": "2026-12-17T00:00:00+00:00"}
receipt = {"request": {"episodeId": "ep-1", "scenes": [{"path": "/x.png", "durationSeconds": 2, "cameraMotion": "still"}],
                       "audioPath": None, "ffmpegPath": None, "preset": "delivery1080p24", "maxHourlyRateCents": 22,
                       "costCapCents": 19, "allowPremiumFallback": False},
           "manifest": {"schemaVersion": 2, "videoRangePolicy": "jpeg-pc-to-bt709-tv-v1", "jobId": job["jobId"],
                        "sourceFingerprint": fp, "preset": {"width": 1920, "height": 1080, "fps": 24, "crf": 17},
                        "scenes": [{"asset": {"sha256": "b" * 64, "sizeBytes": 1, "contentType": "image/png"},
                                    "durationSeconds": 2, "cameraMotion": "still"}],
                        "deployment": {"mode": "bootstrap", "imageName": "x"}},
           "job": job, "podName": "quorvane-000000000000-" + fp[:20], "workerImage": "x", "bootstrap": None,
           "createdAt": "2026-12-17T00:00:00+00:00", "startedAt": None, "outputPath": "/x.mp4"}
open(path, "w").write(json.dumps(receipt, separators=(",", ":")))
PY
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

if [[ $failures != 0 ]]; then
  echo "$failures preflight check(s) failed"
  exit 1
fi
echo "preflight_runpod_render through qv-invoke: all checks passed"
