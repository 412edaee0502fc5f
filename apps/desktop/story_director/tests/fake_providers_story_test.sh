#!/usr/bin/env bash
# The story fake as end-to-end runs meet it: qv-fake-providers --with openai-responses serves a
# plan to generate_story_plan through qv-invoke (run inside scripts/with-keyring.sh).
set -uo pipefail
fakes="$1"
invoke="$2"
source "$(dirname "${BASH_SOURCE[0]}")/../../../../tests/kit/invoke_test_lib.sh"
make_work_folder qv-story-fakes

start_fake_providers "$fakes" "$work" "$work/pki" --log "$work/log" \
  --with 'openai-responses=create=queued;polls=in_progress,completed' >/dev/null
export QUORVANE_TEST_TIME_SCALE=1000
export XDG_DATA_HOME="$work/data"

expect "store the key" 'RESOLVE null' "$("$invoke" store_openai_api_key '{"apiKey":"sk-test-fakes-0123456789abcdef"}')"
request='{"request":{"creativeBrief":"A lighthouse keeper relights the lantern.","audience":"Kids","tone":"Warm","aspectRatio":"16:9","targetDurationSeconds":60,"modelMode":"balanced","costAcknowledged":true}}'
reply="$("$invoke" generate_story_plan "$request")"
expect "a plan from the fake" 'RESOLVE {"plan":{"title":"The Lantern Keeper"' "${reply:0:45}"
expect "its request id" 1 "$(grep -c '"requestId":"resp_fake0001"' <<<"$reply")"
fake_get log > /dev/null  # the server writes its whole log now
expect "the traffic" $'POST /v1/responses\nGET /v1/responses/resp_fake0001\nGET /v1/responses/resp_fake0001' \
  "$(grep -v ' /__fake/' "$work/log")"
exit $((failures > 0))
