#!/usr/bin/env bash
# Stored videos cut short are never trusted, through qv-invoke with the real FFmpeg: a batch part
# cut to half after a render was killed during its assembly is rendered again, and a final cut cut
# to half is rendered again and refused by quality control.
set -euo pipefail
invoke="$1"
source "$(dirname "${BASH_SOURCE[0]}")/../../tests/kit/invoke_test_lib.sh"
make_work_folder qv-render-cut-short
export XDG_DATA_HOME="$work/data"
marker="qv-assembly-hang-marker-$$"  # this run's own: another run of this test may go on beside it
stop_own_processes() { for left in $(pgrep -f "$marker" || true); do kill -KILL "$left" 2>/dev/null || true; done; }

decode_errors() { ffmpeg -hide_banner -nostdin -v error -i "$1" -f null - 2>&1 | head -c 300; }
half() { truncate -s $(($(stat -c %s "$1") / 2)) "$1"; }

m="$work/media"
mkdir -p "$m" "$work/out" "$work/tools"
ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc=size=320x180:rate=1 -frames:v 1 "$m/a.png"
proj='"project":{"projectId":"p-1","projectTitle":"Cut short"}'

# ---- nine scenes (the fewest that render in batches) killed during the assembly ----
# FFmpeg as it is, except that the assembly (the one run that reads the first part) hangs until
# it is killed.
cat > "$work/tools/ffmpeg" <<EOS
#!/bin/bash
for arg; do case "\$arg" in */part-000.mp4) exec -a $marker sleep 600;; esac; done
exec ffmpeg "\$@"
EOS
chmod +x "$work/tools/ffmpeg"
ln -s "$(command -v ffprobe)" "$work/tools/ffprobe"
scenes="$(for i in 1 2 3 4 5 6 7 8 9; do printf '{"sourcePath":"%s","durationSeconds":2,"motion":"push_in"},' "$m/a.png"; done)"
export_request() {  # export_request [FFMPEG]
  printf '{"request":{"scenes":[%s],"outputPath":"%s","preset":"delivery1080p24",%s%s}}' "${scenes%,}" \
    "$work/out/clip.mp4" "$proj" "${1:+,\"ffmpegPath\":\"$1\"}"
}
"$invoke" render_export "$(export_request "$work/tools/ffmpeg")" > /dev/null &
victim=$!
for _ in $(seq 3000); do pgrep -f "$marker" > /dev/null && break; sleep 0.1; done
expect "the assembly has started" yes "$(pgrep -f "$marker" > /dev/null && echo yes)"
kill -9 "$victim"; wait "$victim" 2>/dev/null || true
stop_own_processes
parts="$(echo "$work/out/.quorvane-render-checkpoints"/*)"
expect "both parts are kept for the next run" "part-000.mp4 part-001.mp4" "$(cd "$parts" && ls | tr '\n' ' ' | sed 's/ $//')"
half "$parts/part-000.mp4"
answer="$("$invoke" render_export "$(export_request)")"
expect "the re-run renders the cut part again" "RESOLVE" "${answer%% *}"
if [ "${answer%% *}" != RESOLVE ]; then echo "  $answer" | head -c 600; echo; fi
expect "the video is whole" "" "$(decode_errors "$work/out/clip.mp4")"

# ---- a final cut cut to half ----
edit_request='{"request":{"episodeId":"ep-cut","sourceRevision":"r1","scenes":[{"sourcePath":"'"$m/a.png"'","durationSeconds":2,"motion":"push_in"}],"preset":"delivery1080p24",'"$proj"'}}'
cut="$XDG_DATA_HOME/com.quorvane.studio/productions/ep-cut/editing/r1/episode-final-cut.mp4"
answer="$("$invoke" render_episode_edit "$edit_request")"
expect "the first edit renders" '"cached":false' "$(grep -o '"cached":[a-z]*' <<< "$answer")"
cp "$cut" "$work/cut-copy.mp4"
half "$work/cut-copy.mp4"
expect "quality control refuses a cut-off copy" "REJECT rendered output is not a valid media file" \
  "$("$invoke" validate_episode_render "{\"request\":{\"outputPath\":\"$work/cut-copy.mp4\",\"preset\":\"delivery1080p24\"}}")"
half "$cut"
answer="$("$invoke" render_episode_edit "$edit_request")"
expect "a cut-off final cut is rendered again" '"cached":false' "$(grep -o '"cached":[a-z]*' <<< "$answer")"
expect "the final cut is whole again" "" "$(decode_errors "$cut")"
expect "then it is answered from its checkpoint" '"cached":true' \
  "$("$invoke" render_episode_edit "$edit_request" | grep -o '"cached":[a-z]*')"

end_checks "cut-short render" "all cut-short render checks passed"
