#!/usr/bin/env bash
# End-to-end checks of qv-invoke against the real dispatcher: exact output lines, exit statuses and
# the argument rejections, with a private data directory. Only answers that do not depend on which
# subsystem bodies this build carries are pinned; the others are checked not to fail on arguments.
set -u
invoke="$1"
data="$(mktemp -d)"
trap 'rm -rf "$data"' EXIT
export XDG_DATA_HOME="$data"
failures=0

# expect EXPECTED_STDOUT EXPECTED_STATUS ARGS...
expect() {
  local want="$1" want_status="$2"
  shift 2
  local got status
  got="$("$invoke" "$@" 2>/dev/null)"
  status=$?
  if [[ "$got" != "$want" || "$status" != "$want_status" ]]; then
    echo "FAIL: qv-invoke $*"
    echo "  want ($want_status): $want"
    echo "  got  ($status): $got"
    failures=$((failures + 1))
  fi
}

# expect_not_prefix PREFIX ARGS...: answered (exit 0, one RESOLVE/REJECT line) but not with PREFIX.
expect_not_prefix() {
  local prefix="$1"
  shift
  local got status
  got="$("$invoke" "$@" 2>/dev/null)"
  status=$?
  if [[ $status != 0 || "$got" == "$prefix"* || ! "$got" =~ ^(RESOLVE|REJECT)\  || "$(printf '%s\n' "$got" | wc -l)" != 1 ]]; then
    echo "FAIL: qv-invoke $* answered ($status): $got"
    failures=$((failures + 1))
  fi
}

expect 'RESOLVE "Quorvane native core ready"' 0 health
expect 'RESOLVE "Quorvane native core ready"' 0 health '[1,2]'
expect 'RESOLVE "Quorvane native core ready"' 0 health --bytes
expect 'REJECT Command Health not found' 0 Health
expect 'REJECT Command health  not found' 0 'health '
expect 'REJECT Command healthy not found' 0 healthy '{"x":1}'
# The answer stays one line: control characters and bytes that are not UTF-8 come out escaped.
expect 'REJECT Command x\nRESOLVE "forged" not found' 0 $'x\nRESOLVE "forged"'
expect 'REJECT Command a\tb\x1b[0m\xff\xc3 é not found' 0 $'a\tb\e[0m\xff\xc3 é'
expect 'REJECT invalid args `project` for command `save_project`: command save_project missing required key project' 0 save_project '{}'
expect 'REJECT invalid args `project` for command `save_project`: command save_project expected a value for key project but the IPC call used a bytes payload' 0 save_project --bytes
expect 'REJECT invalid args `clientId` for command `store_youtube_oauth_client`: command store_youtube_oauth_client missing required key clientId' 0 store_youtube_oauth_client '{}'
expect 'REJECT invalid args `clientSecret` for command `store_youtube_oauth_client`: command store_youtube_oauth_client missing required key clientSecret' 0 store_youtube_oauth_client '{"clientId":"x"}'
expect 'REJECT invalid args `parentId` for command `list_library_items`: invalid type: integer `5`, expected a string' 0 list_library_items '{"kind":"series","parentId":5}'
expect 'REJECT invalid args `request` for command `render_export`: invalid value: integer `-3`, expected u32' 0 \
  render_export '{"request":{"scenes":[{"sourcePath":"/a.png","durationSeconds":-3}],"outputPath":"/o.mp4","preset":"delivery1080p24","project":{"projectId":"p","projectTitle":"t"}}}'
expect 'REJECT invalid args `request` for command `render_export`: unknown field `outputpath`, expected one of `scenes`, `audioPath`, `outputPath`, `preset`, `project`, `ffmpegPath`, `overwrite`' 0 \
  render_export '{"request":{"outputpath":"/o.mp4"}}'
expect 'REJECT invalid args `input` for command `start_runpod_render`: missing field `request`' 0 \
  start_runpod_render '{"input":{"costAcknowledged":true,"note":"ignored"}}'

# Commands without page parameters ignore the payload; well-formed arguments pass the reader (the
# cloud request names no episode, so a real cloud body refuses it before any network call).
expect_not_prefix 'REJECT invalid args' check_openai_api_key --bytes
expect_not_prefix 'REJECT invalid args' list_library_items '{"kind":"series","parentId":null}'
expect_not_prefix 'REJECT invalid args' start_runpod_render \
  '{"input":{"costAcknowledged":false,"note":1,"request":{"episodeId":"","scenes":[],"preset":"master4k24","maxHourlyRateCents":1,"costCapCents":0}}}'

# Misuse: exit 2, nothing on standard output.
expect '' 2
expect '' 2 health '{}' extra
out="$("$invoke" health '{"a":' 2>&1 >/dev/null)"
status=$?
if [[ $status != 2 || "$out" != 'qv-invoke: arguments are not JSON: EOF while parsing a value at line 1 column 5' ]]; then
  echo "FAIL: malformed ARGS_JSON gave ($status): $out"
  failures=$((failures + 1))
fi
deep="$(printf '%0.s[' $(seq 1 200))"
out="$("$invoke" health "$deep" 2>&1 >/dev/null)"
if [[ $? != 2 || "$out" != 'qv-invoke: arguments are not JSON: recursion limit exceeded at line 1 column 128' ]]; then
  echo "FAIL: deeply nested ARGS_JSON gave: $out"
  failures=$((failures + 1))
fi

if [[ $failures != 0 ]]; then
  echo "$failures qv-invoke check(s) failed"
  exit 1
fi
echo "qv-invoke: all checks passed"
