#!/usr/bin/env bash
# generate_openai_voice end to end through qv-invoke: the real dispatcher and body, the key in a
# private Secret Service, the fake speech endpoint of the test kit (qv-fake-providers), the real
# FFmpeg behind a wrapper that records its runs, and a data folder whose name holds an apostrophe
# and a blank. Run inside scripts/with-keyring.sh; elsewhere it is skipped (exit 77).
set -euo pipefail
invoke="$1"
fakes="$2"
if [ "${QV_TEST_KEYRING:-}" != 1 ]; then
  echo "skipped: needs the private keyring of scripts/with-keyring.sh"
  exit 77
fi
if [ -n "${QV_TEST_KEYRING_ERROR:-}" ]; then
  echo "FAIL keyring: $QV_TEST_KEYRING_ERROR"
  exit 1
fi

source "$(dirname "${BASH_SOURCE[0]}")/../../../../tests/kit/invoke_test_lib.sh"
make_work_folder qv-voice-invoke
export XDG_DATA_HOME="$work/Bob's data dir"
data="$XDG_DATA_HOME/com.quorvane.studio"

# ---- the fake speech endpoint: answers by input text ----
rules="f6=400*1;r1=429/86400*1;u1=503;x1=short;y1=riff"
start_fake_providers "$fakes" "$work" "$work/pki" --with "openai-speech=$rules" > "$work/fakes.out" 2>&1
export QUORVANE_TEST_TIME_SCALE=100
records="$work/pki/openai-speech"

# ---- FFmpeg: the real one behind a wrapper that logs each run and keeps the concat list ----
real_ffmpeg="$(command -v ffmpeg)"
mkdir -p "$work/bin"
cat > "$work/bin/ffmpeg" <<WRAP
#!/bin/sh
printf '%s|' "\$@" >> '$work/ffmpeg.log'; echo >> '$work/ffmpeg.log'
prev=''; for a in "\$@"; do [ "\$prev" = -i ] && cp "\$a" '$work/list.txt'; prev="\$a"; done
if [ -n "\${QV_FAKE_FFMPEG_FAIL:-}" ] && [ "\$1" != -version ]; then exit 1; fi
exec '$real_ffmpeg' "\$@"
WRAP
chmod +x "$work/bin/ffmpeg"
export PATH="$work/bin:$PATH"
: > "$work/ffmpeg.log"

key="sk-voice-test-0123456789abcdef"
voices=(alloy ash ballad coral echo fable onyx nova sage)
segments() {  # segments PREFIX N: the JSON list of N segments " PREFIXi " with voices in turn
  local out="" i
  for i in $(seq 1 "$2"); do
    out+="${out:+,}{\"text\":\" $1$i \\n\",\"voice\":\"${voices[$(( (i - 1) % 9 ))]}\"}"
  done
  printf '[%s]' "$out"
}
voice() {  # voice EPISODE REVISION SEGMENTS_JSON [BUDGET]
  "$invoke" generate_openai_voice \
    "{\"request\":{\"episodeId\":\"$1\",\"sourceRevision\":\"$2\",\"segments\":$3,\"remainingBudgetCents\":${4:-100}}}"
}
request_count() { if [ -f "$records/requests.tsv" ]; then wc -l < "$records/requests.tsv"; else echo 0; fi; }
joins() { grep -vc '^-version|$' "$work/ffmpeg.log" || true; }
folder() { printf '%s' "$data/productions/$1/voice/$2"; }
reply() {  # reply EPISODE REVISION COUNT CACHED
  printf 'RESOLVE {"outputPath":"%s/episode-voice.mp3","model":"gpt-4o-mini-tts","voiceProfile":"series-cast","segmentCount":%s,"cachedSegments":%s,"actualCostCents":null}' \
    "$(folder "$1" "$2")" "$3" "$4"
}
generic="Voice generation failed. Completed voice segments were preserved; retry resumes from the first missing segment."
words() { local i out=""; for i in $(seq 1 "$1"); do out+="${out:+ }w"; done; printf '%s' "$out"; }

# ---- refusals: nothing is read, created or sent ----
expect "no key" "REJECT OpenAI API key is not configured" "$(voice ep-1 rev-1 "$(segments s 1)")"
expect "store the key" "RESOLVE null" "$("$invoke" store_openai_api_key "{\"apiKey\":\"$key\"}")"
w750="[{\"text\":\"$(words 750)\",\"voice\":\"nova\"}]"
w751="[{\"text\":\"$(words 751)\",\"voice\":\"nova\"}]"
expect "budget 24 for 750 words" \
  "REJECT The remaining episode budget is too low for voice generation; reserve at least 25 cents" \
  "$(voice ep-1 rev-1 "$w750" 24)"
expect "budget 29 for 751 words" \
  "REJECT The remaining episode budget is too low for voice generation; reserve at least 30 cents" \
  "$(voice ep-1 rev-1 "$w751" 29)"
expect "voice Alloy" "REJECT Each voice segment must contain between 1 and 4096 characters" \
  "$(voice ep-1 rev-1 '[{"text":"Hi","voice":"Alloy"}]')"
expect "blank segment" "REJECT Each voice segment must contain between 1 and 4096 characters" \
  "$(voice ep-1 rev-1 '[{"text":"  ","voice":"alloy"}]')"
expect "no segments" "REJECT Voice input must contain between 1 and 500 segments" "$(voice ep-1 rev-1 '[]')"
expect "episode id with an underscore" "REJECT Episode id is not valid" "$(voice ep_1 rev-1 "$(segments s 1)")"
expect "bad source revision" "REJECT $generic" "$(voice ep-1 'rev.1' "$(segments s 1)")"
expect "refusals made no folder and no request" "absent 0" \
  "$([ -e "$data/productions" ] && echo present || echo absent) $(request_count)"
expect "751 words with 30 cents pass" "$(reply ep-w rev-1 1 0)" "$(voice ep-w rev-1 "$w751" 30)"

# ---- nine segments ----
before=$(request_count)
expect "nine segments" "$(reply ep-9 rev-1 9 0)" "$(voice ep-9 rev-1 "$(segments s 9)")"
dir="$(folder ep-9 rev-1)"
expect "nine requests" 9 $(( $(request_count) - before ))
instructions="Perform this animated-series dialogue with warm energy, crisp comic timing, natural pauses, and clear emotional changes. Do not add, remove, or paraphrase words."
tail -n 9 "$records/requests.tsv" > "$work/nine.tsv"
bad=""
seen=0
while IFS=$'\t' read -r number in_flight answered status arrival auth ctype input; do
  i="${input#s}"
  n=$(printf '%03d' "$number")
  body_expected="{\"input\":\"$input\",\"instructions\":\"$instructions\",\"model\":\"gpt-4o-mini-tts\",\"response_format\":\"mp3\",\"speed\":1.0,\"voice\":\"${voices[$((i - 1))]}\"}"
  [ "$(cat "$records/body-$n.json")" == "$body_expected" ] || bad+=" body-of-$input"
  [ "$auth" == "Bearer $key" ] || bad+=" auth-of-$input"
  [ "$ctype" == "application/json" ] || bad+=" type-of-$input"
  [ "$in_flight" -le 4 ] || bad+=" more-than-four-at-$input"
  [ "$answered" -ge $(( (i - 1) / 4 * 4 + before )) ] || bad+=" early-$input"
  cmp -s "$records/answer-$n.bin" "$dir/segment-$(printf '%03d' "$i").mp3" || bad+=" bytes-of-$input"
  seen=$((seen + 1))
done < "$work/nine.tsv"
expect "bodies, key, at most four at once, batches in turn, bytes kept" "9 " "$seen $bad"
expect "four were in flight together" yes "$(cut -f2 "$work/nine.tsv" | grep -qx 4 && echo yes || echo no)"
expect "FFmpeg joined once with its arguments" \
  "-hide_banner|-loglevel|error|-y|-f|concat|-safe|0|-i|$dir/episode-voice.pending.concat.txt|-c:a|libmp3lame|-b:a|192k|$dir/episode-voice.pending.mp3|" \
  "$(grep -v '^-version|$' "$work/ffmpeg.log")"
quoted="${dir//\'/\'\\\'\'}"
expected_list="$(for i in 1 2 3 4 5 6 7 8 9; do printf "file '%s/segment-00%s.mp3'" "$quoted" "$i"; [ "$i" = 9 ] || echo; done)"
expect "the concat list escapes the apostrophe and ends without a line feed" \
  "$(printf '%s' "$expected_list" | od -c)" "$(od -c < "$work/list.txt")"
duration="$(ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$dir/episode-voice.mp3")"
expect "the track is about nine seconds" yes "$(awk -v d="$duration" 'BEGIN { print (d > 8.5 && d < 9.6) ? "yes" : "no" }')"
expect "no pending file or list remains" "" "$(ls "$dir" | grep -E 'pending' || true)"

before=$(request_count)
runs=$(wc -l < "$work/ffmpeg.log")
expect "the same call again is answered from disk" "$(reply ep-9 rev-1 9 9)" "$(voice ep-9 rev-1 "$(segments s 9)")"
expect "without a request or FFmpeg" "0 $runs" "$(( $(request_count) - before )) $(wc -l < "$work/ffmpeg.log")"

# ---- a 400 on segment 6 stops the spending; the rerun asks for 6 and 9 only ----
before=$(request_count)
expect "400 on segment 6" "REJECT OpenAI voice generation failed with HTTP status 400 Bad Request" \
  "$(voice ep-f rev-1 "$(segments f 9)")"
dir="$(folder ep-f rev-1)"
expect "segments 1-5, 7, 8 final; 6 and 9 missing" "segment-001.mp3 segment-002.mp3 segment-003.mp3 segment-004.mp3 segment-005.mp3 segment-007.mp3 segment-008.mp3" \
  "$(cd "$dir" && echo segment-*)"
expect "segment 9 never asked for" "no" "$(tail -n +$((before + 1)) "$records/requests.tsv" | cut -f8 | grep -qx f9 && echo yes || echo no)"
before=$(request_count)
expect "the rerun" "$(reply ep-f rev-1 9 7)" "$(voice ep-f rev-1 "$(segments f 9)")"
expect "the rerun asked for 6 and 9" "f6 f9" "$(tail -n +$((before + 1)) "$records/requests.tsv" | cut -f8 | sort | xargs)"

# ---- retries ----
before=$(request_count)
expect "429 with Retry-After 86400, then success" "$(reply ep-r rev-1 1 0)" "$(voice ep-r rev-1 "$(segments r 1)")"
gap=$(tail -n 2 "$records/requests.tsv" | cut -f5 | xargs | awk '{ print $2 - $1 }')
expect "two requests, 15 s apart at a hundredth of the time" "2 yes" \
  "$(( $(request_count) - before )) $([ "$gap" -ge 150 ] && echo yes || echo "no ($gap ms)")"
before=$(request_count)
expect "503 four times" "REJECT OpenAI voice generation failed with HTTP status 503 Service Unavailable" \
  "$(voice ep-u rev-1 "$(segments u 1)")"
expect "after four tries, writing nothing" "4 " "$(( $(request_count) - before )) $(ls "$(folder ep-u rev-1)")"
before=$(request_count)
expect "300 bytes of 200" "REJECT $generic" "$(voice ep-x rev-1 "$(segments x 1)")"
expect "a RIFF body" "REJECT $generic" "$(voice ep-y rev-1 "$(segments y 1)")"
expect "not retried, writing nothing" "2 " \
  "$(( $(request_count) - before )) $(ls "$(folder ep-x rev-1)" "$(folder ep-y rev-1)" | grep mp3 || true)"

# ---- FFmpeg exiting 1 ----
runs_before=$(joins)
expect "FFmpeg exit 1" "REJECT FFmpeg could not assemble the episode voice track" \
  "$(QV_FAKE_FFMPEG_FAIL=1 voice ep-j rev-1 "$(segments j 2)")"
dir="$(folder ep-j rev-1)"
expect "the list is removed, both segments kept" "segment-001.mp3 segment-002.mp3" "$(cd "$dir" && ls | xargs)"
before=$(request_count)
expect "the next call joins them" "$(reply ep-j rev-1 2 2)" "$(voice ep-j rev-1 "$(segments j 2)")"
expect "with no request, one more join" "0 2" "$(( $(request_count) - before )) $(( $(joins) - runs_before ))"

# ---- one segment ----
runs=$(wc -l < "$work/ffmpeg.log")
joins_before=$(joins)
expect "one segment" "$(reply ep-1 rev-1 1 0)" "$(voice ep-1 rev-1 "$(segments o 1)")"
dir="$(folder ep-1 rev-1)"
expect "the track is a byte copy" same "$(cmp -s "$dir/segment-001.mp3" "$dir/episode-voice.mp3" && echo same || echo differs)"
expect "FFmpeg located, no join" "1 0" "$(( $(wc -l < "$work/ffmpeg.log") - runs )) $(( $(joins) - joins_before ))"

# ---- the studio killed during narration: the next call asks only for what is missing ----
stop_fake_providers
start_fake_providers "$fakes" "$work" "$work/pki2" --with "openai-speech=stall-after=4" > "$work/fakes2.out" 2>&1
records="$work/pki2/openai-speech"
dir="$(folder ep-k rev-1)"
"$invoke" generate_openai_voice \
  "{\"request\":{\"episodeId\":\"ep-k\",\"sourceRevision\":\"rev-1\",\"segments\":$(segments k 9),\"remainingBudgetCents\":100}}" \
  > "$work/killed.out" 2>&1 &
narration_pid=$!
for _ in $(seq 1 400); do [ "$(ls "$dir" 2>/dev/null | grep -c '^segment-00[1-4].mp3$')" = 4 ] && break; sleep 0.05; done
sleep 0.5  # the second batch is now held by the fake
kill -9 "$narration_pid" 2>/dev/null || true
wait "$narration_pid" 2>/dev/null || true
expect "killed after the first batch" "segment-001.mp3 segment-002.mp3 segment-003.mp3 segment-004.mp3" \
  "$(cd "$dir" && ls | xargs)"
rm -f "$records/hold"
fake_get idle > /dev/null  # the held requests have ended against a closed connection
before=$(request_count)
expect "the next call after the kill" "$(reply ep-k rev-1 9 4)" "$(voice ep-k rev-1 "$(segments k 9)")"
expect "asked only for 5 to 9" "k5 k6 k7 k8 k9" "$(tail -n +$((before + 1)) "$records/requests.tsv" | cut -f8 | sort | xargs)"
expect "the killed call's lock is gone with it" "" "$(cd "$dir" && ls -A | grep -F .lock || true)"

# ---- a crash part-way through a segment's write, and a write the disk refuses part-way: the next
# call never takes the cut-off bytes for a segment; it asks again and the track is whole ----
stop_fake_providers
start_fake_providers "$fakes" "$work" "$work/pki3" > "$work/fakes3.out" 2>&1 --with "openai-speech"
records="$work/pki3/openai-speech"
track_seconds() { ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$1/episode-voice.mp3"; }
for how in killed refused; do
  dir="$(folder ep-c-$how rev-1)"
  # Each segment is about 16,000 bytes: the kernel stops every file at 8,000. Killed: as kill -9
  # would, with no clean-up; refused: the write fails, as on a full disk.
  if [ "$how" = killed ]; then
    first="$(prlimit --fsize=8000 --core=0 "$invoke" generate_openai_voice \
      "{\"request\":{\"episodeId\":\"ep-c-$how\",\"sourceRevision\":\"rev-1\",\"segments\":$(segments c 4),\"remainingBudgetCents\":100}}" \
      2>/dev/null || echo "ended")"
  else
    first="$( (trap '' XFSZ; exec prlimit --fsize=8000 --core=0 "$invoke" generate_openai_voice \
      "{\"request\":{\"episodeId\":\"ep-c-$how\",\"sourceRevision\":\"rev-1\",\"segments\":$(segments c 4),\"remainingBudgetCents\":100}}") \
      2>/dev/null || echo "ended")"
  fi
  expect "$how part-way: the call does not succeed" no "$(case "$first" in RESOLVE*) echo yes ;; *) echo no ;; esac)"
  before=$(request_count)
  again="$(voice ep-c-$how rev-1 "$(segments c 4)")"
  expect "$how part-way: the next call asks for all four again" "$(reply ep-c-$how rev-1 4 0)" "$again"
  bad=""
  for i in 1 2 3 4; do
    n=$(awk -F'\t' -v want="c$i" '$8 == want { n = $1 } END { print n }' "$records/requests.tsv")
    cmp -s "$dir/segment-00$i.mp3" "$records/answer-$(printf '%03d' "$n").bin" || bad+=" segment-$i"
  done
  expect "$how part-way: every segment holds the whole answer" "" "$bad"
  expect "$how part-way: the track lasts four segments" yes \
    "$(awk -v d="$(track_seconds "$dir")" 'BEGIN { print (d > 3.8 && d < 4.3) ? "yes" : "no (" d ")" }')"
  expect "$how part-way: no temporary is left" "episode-voice.mp3 segment-001.mp3 segment-002.mp3 segment-003.mp3 segment-004.mp3" \
    "$(cd "$dir" && ls -A | xargs)"
done

# ---- two identical calls at once, ten times: four speech requests each time, both answer the track ----
stop_fake_providers
start_fake_providers "$fakes" "$work" "$work/pki4" --with "openai-speech=stall-after=0" > "$work/fakes4.out" 2>&1
records="$work/pki4/openai-speech"
flock_waiter() {  # flock_waiter PID...: one of them waits for an flock (from /proc/locks)
  awk '$2 == "->" && $3 == "FLOCK" { print $6 }' /proc/locks | grep -qxF -e "$1" -e "$2"
}
for round in $(seq 1 10); do
  touch "$records/hold"
  before=$(request_count)
  args="{\"request\":{\"episodeId\":\"ep-p$round\",\"sourceRevision\":\"rev-1\",\"segments\":$(segments p 4),\"remainingBudgetCents\":100}}"
  "$invoke" generate_openai_voice "$args" > "$work/pair-a.out" 2>/dev/null &
  pa=$!
  "$invoke" generate_openai_voice "$args" > "$work/pair-b.out" 2>/dev/null &
  pb=$!
  # The speech answers are held until the other call waits for the folder (unguarded, it never does).
  waited=no
  for _ in $(seq 1 6000); do flock_waiter "$pa" "$pb" && { waited=yes; break; }; sleep 0.01; done
  rm -f "$records/hold"
  wait "$pa" "$pb" || true
  expect "round $round: the second call waited for the first" yes "$waited"
  expect "round $round: four speech requests" 4 $(( $(request_count) - before ))
  a="$(cat "$work/pair-a.out")"
  b="$(cat "$work/pair-b.out")"
  expect "round $round: both answer the track" "$(reply ep-p$round rev-1 4 0) $(reply ep-p$round rev-1 4 4)" \
    "$(printf '%s\n%s\n' "$a" "$b" | sort | xargs -d '\n')"
  [ "$waited" = yes ] || break
done
expect "the track of a pair lasts four segments" yes \
  "$(awk -v d="$(track_seconds "$(folder ep-p1 rev-1)")" 'BEGIN { print (d > 3.8 && d < 4.3) ? "yes" : "no (" d ")" }')"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all voice invoke checks passed"
