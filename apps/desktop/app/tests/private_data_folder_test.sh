#!/usr/bin/env bash
# The data folder is the creator's alone: after a library save, a story plan, a narration and a
# cloud render receipt in a fresh data folder, every folder the studio made there is 0700 and every
# file 0600; a data folder an earlier version left open is closed again. Through qv-invoke against
# the kit's fakes (qv-fake-providers), in a private keyring.
# Usage: private_data_folder_test.sh QV_INVOKE QV_FAKE_PROVIDERS
set -u
invoke="$1"
fakes="$2"
source "$(dirname "${BASH_SOURCE[0]}")/../../../../tests/kit/invoke_test_lib.sh"
in_private_keyring "$@"
make_work_folder qv-private-data
umask 022  # the usual desktop default: whatever the studio does not make private comes out 0644/0755

start_fake_providers "$fakes" "$work" "$work/pki" --with runpod \
  --with 'openai-responses=create=queued;polls=in_progress,completed' --with openai-speech > "$work/fake.out" 2>&1
export QUORVANE_TEST_WORKER_BUNDLE_SHA256="$(cat "$work/pki/runpod/bundle.sha256")"
export QUORVANE_TEST_TIME_SCALE=100
export XDG_DATA_HOME="$work/xdg"
data="$XDG_DATA_HOME/com.quorvane.studio"

"$invoke" store_openai_api_key '{"apiKey":"sk-test-private-0123456789abcdef"}' > /dev/null 2>&1
"$invoke" store_runpod_api_key '{"apiKey":"rpa_TESTKEY0123456789abcdef"}' > /dev/null 2>&1

reply="$("$invoke" save_project '{"project":{"id":"p-1","name":"Lantern","schemaVersion":1,"payload":{"brief":"A lighthouse keeper"},"updatedAt":"2026-12-17T00:00:00Z"}}')"
expect "a project is saved" "RESOLVE" "${reply%% *}"

reply="$("$invoke" generate_story_plan '{"request":{"creativeBrief":"A lighthouse keeper relights the lantern.","audience":"Kids","tone":"Warm","aspectRatio":"16:9","targetDurationSeconds":60,"modelMode":"balanced","costAcknowledged":true}}')"
expect "a story plan" 'RESOLVE {"plan":' "${reply:0:16}"

reply="$("$invoke" generate_openai_voice '{"request":{"episodeId":"ep-1","sourceRevision":"voice-1","segments":[{"text":"Hello there.","voice":"alloy"},{"text":"The lantern is lit.","voice":"ash"}],"remainingBudgetCents":100}}')"
expect "a narration" 'RESOLVE {"outputPath":' "${reply:0:22}"

printf '\x89PNG\r\n\x1a\n\0\0\0\rIHDRscene-one' > "$work/one.png"
request="{\"episodeId\":\"ep-1\",\"scenes\":[{\"path\":\"$work/one.png\",\"durationSeconds\":2,\"cameraMotion\":\"still\"}],\"preset\":\"delivery1080p24\",\"maxHourlyRateCents\":22,\"costCapCents\":19}"
# The start answers once the receipt is written; the process then ends, as a closed studio does.
reply="$("$invoke" start_runpod_render "{\"input\":{\"request\":$request,\"costAcknowledged\":true}}")"
expect "a cloud render receipt" 'Cloud render receipt created' \
  "$(python3 -c 'import json,sys; print(json.loads(sys.argv[1][8:])["progressMessage"])' "$reply" 2>/dev/null)"

for wanted in quorvane.sqlite3 story-responses runpod-jobs runpod-ledger.jsonl runpod-owner-id \
  productions/ep-1/voice/voice-1/episode-voice.mp3; do
  [[ -e "$data/$wanted" ]] || fail "the studio wrote no $wanted"
done
[[ -n "$(find "$data/runpod-jobs" -name '*.json' 2>/dev/null)" ]] || fail "no cloud receipt"
[[ "$(find "$data/productions/ep-1/voice" -name '*.mp3' | wc -l)" -ge 3 ]] || fail "no voice segments"
open_to_others="$(find "$data" \( \( -type d ! -perm 0700 \) -o \( -type f ! -perm 0600 \) -o \( ! -type d ! -type f \) \) \
  -printf '%M %P\n')"
expect "every folder 0700 and every file 0600" "" "$open_to_others"

# A data folder and library left open by an earlier version are closed again when the studio next
# uses them.
export XDG_DATA_HOME="$work/older"
mkdir -p "$XDG_DATA_HOME/com.quorvane.studio"
: > "$XDG_DATA_HOME/com.quorvane.studio/quorvane.sqlite3"
chmod 0755 "$XDG_DATA_HOME/com.quorvane.studio"
chmod 0644 "$XDG_DATA_HOME/com.quorvane.studio/quorvane.sqlite3"
reply="$("$invoke" list_projects '{}')"
expect "the library answers" "RESOLVE []" "$reply"
expect "the older folder is owner-only" "700" "$(stat -c %a "$XDG_DATA_HOME/com.quorvane.studio")"
expect "the older library is owner-only" "600" "$(stat -c %a "$XDG_DATA_HOME/com.quorvane.studio/quorvane.sqlite3")"

end_checks "private data folder" "private data folder: all checks passed"
