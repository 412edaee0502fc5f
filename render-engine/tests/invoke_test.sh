#!/usr/bin/env bash
# The render commands end to end through qv-invoke: the real dispatcher, the real bodies, real FFmpeg.
set -euo pipefail
invoke="$1"
source "$(dirname "${BASH_SOURCE[0]}")/../../tests/kit/invoke_test_lib.sh"
make_work_folder qv-render-invoke
export XDG_DATA_HOME="$work/data"

clip() {  # clip OUT [extra ffmpeg options...]: one second of 1920x1080 H.264 (+ silent AAC)
  local out="$1"; shift
  ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "color=c=gray:size=1920x1080:rate=30" \
    -f lavfi -i "anullsrc=r=48000:cl=stereo" -t 1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p \
    -color_primaries bt709 -color_trc bt709 -colorspace bt709 -c:a aac -ar 48000 "$@" "$out"
}

# ---- check_ffmpeg ----
expect "check_ffmpeg finds ffmpeg on PATH" 'RESOLVE "ffmpeg"' "$("$invoke" check_ffmpeg)"
expect "check_ffmpeg without ffmpeg" \
  'REJECT FFmpeg is not ready: FFmpeg not found. Install FFmpeg or choose its path in Settings' \
  "$(PATH="$work/empty" "$invoke" check_ffmpeg)"

# ---- validate_episode_render ----
clip "$work/good.mp4" -color_range tv -r 30
clip "$work/ntsc.mp4" -color_range tv -r 30000/1001
clip "$work/pc.mp4" -color_range pc -x264-params range=pc -r 30
clip "$work/video-only.mp4" -color_range tv -r 30 -an
ln -s "$work/good.mp4" "$work/link.mp4"
size=$(stat -c %s "$work/good.mp4")

validate() {  # validate PATH PRESET
  "$invoke" validate_episode_render "{\"request\":{\"outputPath\":\"$1\",\"preset\":\"$2\"}}"
}
expect "good file through a link" \
  "RESOLVE {\"outputPath\":\"$work/good.mp4\",\"bytesWritten\":$size,\"presetName\":\"1080p Delivery 30 fps\",\"width\":1920,\"height\":1080,\"fps\":30}" \
  "$(validate "$work/link.mp4" delivery1080p30)"
expect "good file against the vertical preset" \
  "REJECT video width mismatch: expected=1080, actual=1920" "$(validate "$work/good.mp4" vertical1080p30)"
expect "30000/1001 fps" \
  "REJECT video average frame rate mismatch: expected=30 fps, actual=30000/1001 (29.970030 fps)" \
  "$(validate "$work/ntsc.mp4" delivery1080p30)"
expect "pc range (FFmpeg decodes full-range H.264 as yuvj420p)" \
  "REJECT video pixel format mismatch: expected=yuv420p, actual=yuvj420p" "$(validate "$work/pc.mp4" delivery1080p30)"
expect "video only" "REJECT rendered MP4 has no audio stream" "$(validate "$work/video-only.mp4" delivery1080p30)"
expect "missing file" "REJECT rendered output is missing: No such file or directory" \
  "$(validate "$work/none.mp4" delivery1080p30)"
expect "configured FFmpeg that is not FFmpeg" \
  "REJECT FFmpeg not found. Install FFmpeg or choose its path in Settings" \
  "$("$invoke" validate_episode_render "{\"request\":{\"outputPath\":\"$work/good.mp4\",\"preset\":\"delivery1080p30\",\"ffmpegPath\":\"/bin/true\"}}")"

# ---- render_export ----
mkdir -p "$work/media" "$work/out"
ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc=size=640x360:rate=1 -frames:v 1 "$work/media/a.png"
ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i smptebars=size=640x480:rate=1 -frames:v 1 -pix_fmt yuvj420p "$work/media/b.jpg"
ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i sine=frequency=330:duration=2.5 -ac 2 "$work/media/voice.wav"
m="$work/media"
request="{\"scenes\":[{\"sourcePath\":\"$m/a.png\",\"durationSeconds\":2},{\"sourcePath\":\"$m/b.jpg\",\"durationSeconds\":2,\"motion\":\"pan_left\"}],\"audioPath\":\"$m/voice.wav\",\"outputPath\":\"$work/out/../out/clip.mp4\",\"preset\":\"delivery1080p30\",\"project\":{\"projectId\":\"p-1\",\"projectTitle\":\"Clip\"}}"
answer="$("$invoke" render_export "{\"request\":$request}")"
if [ -f "$work/out/clip.mp4" ]; then vsize=$(stat -c %s "$work/out/clip.mp4"); else vsize=missing; fi
expect "render_export result" \
  "RESOLVE {\"outputPath\":\"$work/out/clip.mp4\",\"metadataPath\":\"$work/out/clip.export.json\",\"bytesWritten\":$vsize,\"presetName\":\"1080p Delivery 30 fps\",\"width\":1920,\"height\":1080,\"fps\":30,\"videoRangePolicy\":\"jpeg-pc-to-bt709-tv-v1\",\"durationSeconds\":3,\"originalDurationSeconds\":3,\"sceneDurationsSeconds\":[2,2],\"sceneCount\":2,\"cached\":false,\"retimed\":false}" \
  "$answer"
hashed_json="[[{\"sourcePath\":\"$m/a.png\",\"durationSeconds\":2,\"motion\":\"push_in\"},{\"sourcePath\":\"$m/b.jpg\",\"durationSeconds\":2,\"motion\":\"pan_left\"}],\"$m/voice.wav\",\"delivery1080p30\",{\"projectId\":\"p-1\",\"projectTitle\":\"Clip\",\"description\":\"\"}]"
fingerprint=$( { printf '%s' 'jpeg-pc-to-bt709-tv-v1' "$hashed_json"; cat "$m/a.png" "$m/b.jpg" "$m/voice.wav"; } | sha256sum | cut -d' ' -f1)
expected_metadata="$(printf '%s\n' '{' \
  '  "schemaVersion": 3,' \
  '  "project": {' \
  '    "projectId": "p-1",' \
  '    "projectTitle": "Clip",' \
  '    "description": ""' \
  '  },' \
  '  "presetName": "1080p Delivery 30 fps",' \
  '  "width": 1920,' \
  '  "height": 1080,' \
  '  "fps": 30,' \
  '  "videoRangePolicy": "jpeg-pc-to-bt709-tv-v1",' \
  '  "durationSeconds": 3,' \
  '  "scenes": [' \
  '    {' \
  '      "order": 1,' \
  '      "sourceFile": "a.png",' \
  '      "durationSeconds": 2,' \
  '      "motion": "push_in"' \
  '    },' \
  '    {' \
  '      "order": 2,' \
  '      "sourceFile": "b.jpg",' \
  '      "durationSeconds": 2,' \
  '      "motion": "pan_left"' \
  '    }' \
  '  ],' \
  '  "audioFile": "voice.wav",' \
  "  \"sourceFingerprint\": \"$fingerprint\"" \
  '}')"
expect "export metadata text" "${expected_metadata}x" "$(cat "$work/out/clip.export.json"; printf x)"
expect "export metadata ends without a line break" "}" "$(tail -c 1 "$work/out/clip.export.json")"
expect "only the video and its metadata remain" "clip.export.json clip.mp4" "$(cd "$work/out" && ls -A | tr '\n' ' ' | sed 's/ $//')"
expect "the published video passes quality control" \
  "RESOLVE {\"outputPath\":\"$work/out/clip.mp4\",\"bytesWritten\":$vsize,\"presetName\":\"1080p Delivery 30 fps\",\"width\":1920,\"height\":1080,\"fps\":30}" \
  "$(validate "$work/out/clip.mp4" delivery1080p30)"
expect "render_export again without overwrite" "REJECT output already exists; set overwrite to true to replace it" \
  "$("$invoke" render_export "{\"request\":$request}")"
expect "render_export without scenes" "REJECT a render requires between 1 and 100 scenes" \
  "$("$invoke" render_export "{\"request\":{\"scenes\":[],\"outputPath\":\"$work/out/none.mp4\",\"preset\":\"delivery1080p24\",\"project\":{\"projectId\":\"p\",\"projectTitle\":\"t\"}}}")"

# ---- render_episode_edit and create_episode_thumbnail: argument checks and answers ----
expect "episode id with an underscore" "REJECT Episode id is not valid" \
  "$("$invoke" render_episode_edit "{\"request\":{\"episodeId\":\"ep_1\",\"sourceRevision\":\"r\",\"scenes\":[],\"preset\":\"delivery1080p24\",\"project\":{\"projectId\":\"p\",\"projectTitle\":\"t\"}}}")"
expect "editing revision with a space" "REJECT Editing source revision is not valid" \
  "$("$invoke" render_episode_edit "{\"request\":{\"episodeId\":\"ep-1\",\"sourceRevision\":\"r 1\",\"scenes\":[],\"preset\":\"delivery1080p24\",\"project\":{\"projectId\":\"p\",\"projectTitle\":\"t\"}}}")"
thumb_dir="$XDG_DATA_HOME/com.quorvane.studio/productions/ep-1/thumbnail/rev-1"
thumbnail() {
  "$invoke" create_episode_thumbnail "{\"request\":{\"episodeId\":\"ep-1\",\"sourceRevision\":\"rev-1\",\"sourcePaths\":[$1],\"aspectRatio\":\"16:9\"}}"
}
answer="$(thumbnail "\"$m/b.jpg\",\"$m/a.png\"")"
if [ -f "$thumb_dir/episode-thumbnail.png" ]; then tsize=$(stat -c %s "$thumb_dir/episode-thumbnail.png"); else tsize=missing; fi
expect "thumbnail from the middle source" \
  "RESOLVE {\"outputPath\":\"$thumb_dir/episode-thumbnail.png\",\"width\":1280,\"height\":720,\"bytesWritten\":$tsize,\"cached\":false,\"sourcePath\":\"$m/a.png\"}" \
  "$answer"
expect "thumbnail repeat is cached" \
  "RESOLVE {\"outputPath\":\"$thumb_dir/episode-thumbnail.png\",\"width\":1280,\"height\":720,\"bytesWritten\":$tsize,\"cached\":true,\"sourcePath\":\"$m/a.png\"}" \
  "$(thumbnail "\"$m/b.jpg\",\"$m/a.png\"")"
expect "thumbnail failures show the outermost message only" "REJECT source asset does not exist: $m/none.png" \
  "$(thumbnail "\"$m/none.png\"")"

# ---- every path argument: a NUL byte or more than 4095 bytes is refused at once ----
long="/$(head -c 4999 /dev/zero | tr '\0' a)"
proj='"project":{"projectId":"p","projectTitle":"t"}'
for bad in nul long; do
  if [ "$bad" = nul ]; then p="$m/a.png\\u0000.txt"; ff="/bin/true\\u0000x"; o="$work/out/x\\u0000.mp4"; else p="$long"; ff="$long"; o="$long"; fi
  if [ "$bad" = nul ]; then why="must not contain a NUL byte"; else why="must not be longer than 4095 bytes"; fi
  scene() { printf '{"sourcePath":"%s","durationSeconds":2,"motion":"still"}' "$1"; }
  ok_scene="$(scene "$m/a.png")"
  while IFS='|' read -r label want command args; do
    expect "$command $label ($bad)" "REJECT $want $why" "$("$invoke" "$command" "{\"request\":$args}")"
  done <<EOF_CASES
scene|Scene source path|render_export|{"scenes":[$ok_scene,$(scene "$p")],"outputPath":"$work/out/n.mp4","preset":"delivery1080p24",$proj}
soundtrack|Soundtrack path|render_export|{"scenes":[$ok_scene],"audioPath":"$p","outputPath":"$work/out/n.mp4","preset":"delivery1080p24",$proj}
output|Output path|render_export|{"scenes":[$ok_scene],"outputPath":"$o","preset":"delivery1080p24",$proj}
ffmpeg|FFmpeg path|render_export|{"scenes":[$ok_scene],"outputPath":"$work/out/n.mp4","preset":"delivery1080p24",$proj,"ffmpegPath":"$ff"}
scene|Scene source path|render_episode_edit|{"episodeId":"ep-1","sourceRevision":"r","scenes":[$(scene "$p")],"preset":"delivery1080p24",$proj}
soundtrack|Soundtrack path|render_episode_edit|{"episodeId":"ep-1","sourceRevision":"r","scenes":[$ok_scene],"audioPath":"$p","preset":"delivery1080p24",$proj}
ffmpeg|FFmpeg path|render_episode_edit|{"episodeId":"ep-1","sourceRevision":"r","scenes":[$ok_scene],"preset":"delivery1080p24",$proj,"ffmpegPath":"$ff"}
output|Output path|validate_episode_render|{"outputPath":"$o","preset":"delivery1080p24"}
ffmpeg|FFmpeg path|validate_episode_render|{"outputPath":"$work/good.mp4","preset":"delivery1080p24","ffmpegPath":"$ff"}
source|Thumbnail source path|create_episode_thumbnail|{"episodeId":"ep-1","sourceRevision":"rev-9","sourcePaths":["$p"],"aspectRatio":"16:9"}
ffmpeg|FFmpeg path|create_episode_thumbnail|{"episodeId":"ep-1","sourceRevision":"rev-9","sourcePaths":["$m/a.png"],"aspectRatio":"16:9","ffmpegPath":"$ff"}
EOF_CASES
done
expect "no work was done for a refused path" "" "$(ls "$work/out" | grep -v '^clip' || true)"

# ---- image names are names; a broken image is refused before the render ----
mkdir -p "$m/dir%d"
ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i color=c=red:s=64x64 -frames:v 1 -update 1 "$m/shot1.png"
ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i color=c=blue:s=64x64 -frames:v 1 -update 1 "$m/blue.png"
cp "$m/blue.png" "$m/shot%d.png"; cp "$m/blue.png" "$m/100%done.png"; cp "$m/blue.png" "$m/dir%d/a.png"
for name in 'shot%d.png' '100%done.png' 'dir%d/a.png'; do
  out="$work/out/named.mp4"
  answer="$("$invoke" render_export "{\"request\":{\"scenes\":[{\"sourcePath\":\"$m/$name\",\"durationSeconds\":2,\"motion\":\"still\"}],\"outputPath\":\"$out\",\"preset\":\"delivery1080p24\",$proj,\"overwrite\":true}}")"
  expect "render of $name" "RESOLVE" "${answer%% *}"
  qc="$("$invoke" validate_episode_render "{\"request\":{\"outputPath\":\"$out\",\"preset\":\"delivery1080p24\"}}")"
  expect "quality control of $name" "RESOLVE" "${qc%% *}"
  rgb="$(ffmpeg -hide_banner -loglevel error -nostdin -ss 1 -i "$out" -frames:v 1 -vf scale=1:1 -pix_fmt rgb24 -f rawvideo - | od -An -tu1 | tr -s ' ')"
  read -r red _ blue <<<"$rgb"
  expect "the frame of $name is the named image" "blue" "$([ "${blue:-0}" -gt 200 ] && [ "${red:-255}" -lt 60 ] && echo blue || echo "$rgb")"
done
thumb="$("$invoke" create_episode_thumbnail "{\"request\":{\"episodeId\":\"ep-2\",\"sourceRevision\":\"r\",\"sourcePaths\":[\"$m/shot%d.png\"],\"aspectRatio\":\"1:1\"}}")"
rgb="$(ffmpeg -hide_banner -loglevel error -nostdin -f image2 -pattern_type none -i "$XDG_DATA_HOME/com.quorvane.studio/productions/ep-2/thumbnail/r/episode-thumbnail.png" -vf scale=1:1 -pix_fmt rgb24 -f rawvideo - | od -An -tu1 | tr -s ' ')"
read -r red _ blue <<<"$rgb"
expect "the thumbnail of shot%d.png is that image" "blue" "$([ "${blue:-0}" -gt 200 ] && [ "${red:-255}" -lt 60 ] && echo blue || echo "$thumb $rgb")"
{ printf '\x89PNG\r\n\x1a\n'; head -c 20000 /dev/urandom; } > "$m/garbage.png"
expect "a PNG signature over garbage is refused by name" \
  "REJECT source image cannot be decoded: $m/garbage.png" \
  "$("$invoke" render_export "{\"request\":{\"scenes\":[{\"sourcePath\":\"$m/garbage.png\",\"durationSeconds\":2,\"motion\":\"still\"}],\"outputPath\":\"$work/out/g.mp4\",\"preset\":\"delivery1080p24\",$proj}}" | cut -d: -f1-2)"
expect "no FFmpeg is left running on it" "" "$(pgrep -f "$m/garbage.png" || true)"

# ---- kill -9 of qv-invoke during a render: its FFmpeg ends with it ----
marker="qv-slow-ffmpeg-marker-$$"  # this run's own: another run of this test may go on beside it
cat > "$work/slow-ffmpeg" <<EOS
#!/bin/bash
if [ "\$1" = -version ]; then exec ffmpeg "\$@"; fi
for last; do :; done
if [ "\$last" = - ]; then exec ffmpeg "\$@"; fi
exec -a $marker sleep 600
EOS
chmod +x "$work/slow-ffmpeg"
"$invoke" render_export "{\"request\":{\"scenes\":[$ok_scene],\"outputPath\":\"$work/out/slow.mp4\",\"preset\":\"delivery1080p24\",$proj,\"ffmpegPath\":\"$work/slow-ffmpeg\"}}" >/dev/null &
victim=$!
# Generous bounds for a busy machine: the first ends as soon as the render starts, the second as
# soon as its FFmpeg is gone.
for _ in $(seq 3000); do pgrep -f "$marker" >/dev/null && break; sleep 0.1; done
expect "the slow render has started" yes "$(pgrep -f "$marker" >/dev/null && echo yes)"
kill -9 "$victim"; wait "$victim" 2>/dev/null || true
for _ in $(seq 600); do pgrep -f "$marker" >/dev/null || break; sleep 0.1; done
expect "no FFmpeg child outlives a killed qv-invoke" "" "$(pgrep -f "$marker" || true)"
for left in $(pgrep -f "$marker"); do kill -KILL "$left"; done

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
