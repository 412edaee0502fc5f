#!/usr/bin/env bash
# The render commands end to end through qv-invoke: the real dispatcher, the real bodies, real FFmpeg.
set -euo pipefail
invoke="$1"
work="$(mktemp -d "${TMPDIR:-/tmp}/qv-render-invoke-XXXXXX")"
trap 'rm -rf "$work"' EXIT
work="$(cd "$work" && pwd -P)"
export XDG_DATA_HOME="$work/data"
failures=0

expect() {  # expect NAME EXPECTED ACTUAL
  if [ "$2" == "$3" ]; then
    echo "ok   $1"
  else
    echo "FAIL $1"
    echo "  expected: $2"
    echo "  actual:   $3"
    failures=$((failures + 1))
  fi
}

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

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
