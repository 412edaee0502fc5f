# Shared helpers of the qv-invoke test scripts that drive the kit's fake RunPod (source it; it
# sources invoke_test_lib.sh): the fake and its worker's MP4, steering and reading the fake, its
# request log, fresh data folders and the JSON members of replies. Test support only.

source "$(dirname "${BASH_SOURCE[0]}")/invoke_test_lib.sh"

# make_worker_mp4 PATH: three seconds of 1080p24 H.264 and AAC, for the fake worker to serve.
make_worker_mp4() {
  ffmpeg -v error -y -f lavfi -i color=c=blue:s=1920x1080:r=24:d=3 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=3 \
    -ac 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -color_range tv -colorspace bt709 -color_primaries bt709 \
    -color_trc bt709 -c:a aac -ar 48000 -shortest "$1" || { echo "FAIL: ffmpeg"; exit 1; }
}

# start_fake_runpod FAKES [WORKER_MP4]: qv-fake-providers FAKES serving the fake RunPod (its worker
# serving WORKER_MP4, when given) with its test CA in $work/pki, its requests logged to
# $work/requests.log and its output in $work/fake.out; the worker bundle seam points at the fake's
# bundle (whose digest the fake writes before its port).
start_fake_runpod() {
  start_fake_providers "$1" "$work" "$work/pki" --log "$work/requests.log" --with "runpod${2:+=$2}" \
    > "$work/fake.out" 2>&1
  export QUORVANE_TEST_WORKER_BUNDLE_SHA256="$(cat "$work/pki/runpod/bundle.sha256")"
}

control() {  # control PATH BODY: steers the fake
  fake_post "runpod/$1" "$2" || fail "fake control $1"
}
state() {  # state KEY: a member of the fake's state
  fake_get runpod/state | python3 -c 'import json,sys; print(json.load(sys.stdin)[sys.argv[1]])' "$1"
}
# mark / requests_since MARK: the request log's length, and the studio's requests after log line
# MARK (the fake writes its whole log when asked, however long that takes on a busy machine).
mark() { fake_get log > /dev/null; wc -l < "$work/requests.log"; }
requests_since() {
  fake_get log > /dev/null
  tail -n +"$(($1 + 1))" "$work/requests.log" | grep -v ' /__fake/'
}

fresh_data() {
  export XDG_DATA_HOME="$work/data-$RANDOM$RANDOM"
  mkdir -p "$XDG_DATA_HOME"
}
data_dir() { echo "$XDG_DATA_HOME/com.quorvane.studio"; }
token_kept() { secret-tool lookup service com.quorvane.studio account "provider:runpod:job:$1" > /dev/null 2>&1; }

# reply_field REPLY KEY [INDEX]: the member (of the list's INDEXth item) as compact JSON ("REJECT ..."
# replies give "").
reply_field() {
  python3 -c 'import json,sys
line=sys.argv[1]
if not line.startswith("RESOLVE "): sys.exit(0)
v=json.loads(line[8:])
if len(sys.argv) > 3: v=v[int(sys.argv[3])]
print(json.dumps(v[sys.argv[2]], separators=(",",":")))' "$@"
}
expect_field() {  # expect_field NAME REPLY KEY EXPECTED_JSON
  local got
  got="$(reply_field "$2" "$3")"
  [[ "$got" == "$4" ]] || fail "$1: $3 is $got, want $4 (reply: ${2:0:300})"
}
expect_reject() {  # expect_reject NAME REPLY TEXT
  [[ "$2" == "REJECT $3" ]] || fail "$1: got ${2:0:300}, want REJECT $3"
}

# write_receipt PATH FINGERPRINT POD_NAME [JOB_MEMBERS [RECEIPT_MEMBERS]]: a cloud receipt of episode
# ep-1 as a crashed studio leaves it (one 2-second scene, a started rendering job on an RTX A5000
# without a Pod id); the JSON objects JOB_MEMBERS and RECEIPT_MEMBERS replace members of its job and
# of the receipt.
write_receipt() {
  python3 - "$1" "$2" "$3" "${4:-{\}}" "${5:-{\}}" <<'PY'
import json, sys
path, fp, name, job_members, receipt_members = sys.argv[1:6]
job = {"jobId": "qv-render-" + fp[:32], "episodeId": "ep-1", "sourceFingerprint": fp, "status": "rendering",
       "progressMessage": "Cloud render started", "progressPercent": 25, "podId": None,
       "gpuType": "NVIDIA RTX A5000", "fps": None, "hourlyRateCents": 19, "estimatedCostCents": 19,
       "estimatedAccruedCostCents": 2, "originalDurationSeconds": 2, "sceneDurationsSeconds": [2],
       "retimed": False, "retimingMessage": None, "outputPath": None, "outputSha256": None,
       "terminationVerified": False, "lastError": None, "updatedAt": "2026-12-17T00:00:00+00:00"}
job.update(json.loads(job_members))
receipt = {"request": {"episodeId": "ep-1", "scenes": [{"path": "/x.png", "durationSeconds": 2, "cameraMotion": "still"}],
                       "audioPath": None, "ffmpegPath": None, "preset": "delivery1080p24", "maxHourlyRateCents": 22,
                       "costCapCents": 19, "allowPremiumFallback": False},
           "manifest": {"schemaVersion": 2, "videoRangePolicy": "jpeg-pc-to-bt709-tv-v1", "jobId": job["jobId"],
                        "sourceFingerprint": fp, "preset": {"width": 1920, "height": 1080, "fps": 24, "crf": 17},
                        "scenes": [{"asset": {"sha256": "b" * 64, "sizeBytes": 1, "contentType": "image/png"},
                                    "durationSeconds": 2, "cameraMotion": "still"}],
                        "deployment": {"mode": "bootstrap", "imageName": "x"}},
           "job": job, "podName": name, "workerImage": "x", "bootstrap": None,
           "createdAt": "2026-12-17T00:00:00+00:00", "startedAt": "2026-12-17T00:00:00+00:00", "outputPath": "/x.mp4"}
receipt.update(json.loads(receipt_members))
open(path, "w").write(json.dumps(receipt, separators=(",", ":")))
PY
}
