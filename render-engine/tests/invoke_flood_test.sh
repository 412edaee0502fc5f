#!/usr/bin/env bash
# A configured FFmpeg that floods its output, through qv-invoke: the version test keeps only what
# it needs, ends the program and answers; qv-invoke stays small. The verdict is on the answer and
# the peak memory, never on elapsed time.
set -euo pipefail
invoke="$1"
source "$(dirname "${BASH_SOURCE[0]}")/../../tests/kit/invoke_test_lib.sh"
make_work_folder qv-render-flood
export XDG_DATA_HOME="$work/data"
# The banner followed by endless output holds the version test to its whole 20-second limit: a
# shortened limit would fail a real FFmpeg on a busy machine.

# Endless output that is not FFmpeg's banner; and the banner followed by endless output (and
# endless errors) from a program that never ends by itself.
printf '#!/bin/sh\nexec yes "this is not FFmpeg"\n' > "$work/noise"
printf '#!/bin/sh\nprintf "ffmpeg version 9\\n"\nyes "errors of %s" >&2 &\nexec yes "ffmpeg version 9 and more"\n' "$work" > "$work/banner-flood"
chmod +x "$work/noise" "$work/banner-flood"

for program in noise banner-flood; do
  answer="$(/usr/bin/time -f %M -o "$work/$program.kib" "$invoke" validate_episode_render \
    "{\"request\":{\"outputPath\":\"$work/none.mp4\",\"preset\":\"delivery1080p30\",\"ffmpegPath\":\"$work/$program\"}}" || true)"
  expect "$program: refused as not FFmpeg" \
    "REJECT FFmpeg not found. Install FFmpeg or choose its path in Settings" "$answer"
  peak_kib="$(tail -n 1 "$work/$program.kib")"
  expect "$program: qv-invoke's peak memory stays under 100 MiB" "under" \
    "$([ "$peak_kib" -lt 102400 ] && echo under || echo "$peak_kib KiB")"
  expect "$program: nothing of it is left running" "" "$(pgrep -f "$work" || true)"
done

end_checks "bounded output" "all bounded output checks passed"
