#!/usr/bin/env bash
# An export that replaces an earlier one, cut off at each step of its publishing in turn, on a folder
# with hard links and on one without (as a FAT drive refuses them); then run again with a file-size
# limit that makes the new render fail part-way. Through qv-invoke with real FFmpeg: afterwards
# clip.mp4 is always there and whole, and is the earlier video (red) or the new one (blue);
# clip.export.json, where there is one, describes that video. Needs the test seams.
#
# One export per folder kind: the seam stops it at every step, and a copy of the folder taken there
# is what a crash at that step leaves (a killed process leaves its files as they are).
set -euo pipefail
invoke="$1"
source "$(dirname "${BASH_SOURCE[0]}")/../../tests/kit/invoke_test_lib.sh"
make_work_folder qv-render-publish
export XDG_DATA_HOME="$work/data"
exporter=""
stop_own_processes() { if [ -n "$exporter" ]; then kill -KILL "$exporter" 2>/dev/null || true; fi; }

m="$work/media"
mkdir -p "$m" "$work/earlier"
for c in red blue; do
  ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "color=c=$c:s=320x240" -frames:v 1 -update 1 "$m/$c.png"
done
request() {  # request IMAGE FOLDER OVERWRITE
  printf '{"request":{"scenes":[{"sourcePath":"%s/%s.png","durationSeconds":2,"motion":"still"}],"outputPath":"%s/clip.mp4","preset":"delivery1080p24","project":{"projectId":"p","projectTitle":"t"},"overwrite":%s}}' \
    "$m" "$1" "$2" "$3"
}
colour() {  # colour VIDEO: red or blue (the colour of its middle frame), else what was seen
  local rgb red blue
  rgb="$(ffmpeg -hide_banner -loglevel error -nostdin -ss 1 -i "$1" -frames:v 1 -vf scale=1:1 -pix_fmt rgb24 -f rawvideo - | od -An -tu1 | tr -s ' ')"
  read -r red _ blue <<<"$rgb"
  if [ "${red:-0}" -gt 200 ] && [ "${blue:-255}" -lt 60 ]; then echo red
  elif [ "${blue:-0}" -gt 200 ] && [ "${red:-255}" -lt 60 ]; then echo blue
  else echo "neither: $rgb"; fi
}
which_video() {  # which_video VIDEO LINKS: red (the earlier export), blue (the new one) or neither
  if cmp -s "$1" "$work/earlier/clip.mp4"; then echo red
  elif cmp -s "$1" "$work/export-$2/clip.mp4"; then echo blue
  else echo "another video"; fi
}
described() {  # described METADATA: the image its one scene names, "none" without the file
  if [ -f "$1" ]; then sed -n 's/^ *"sourceFile": "\(.*\)\.png",$/\1/p' "$1"; else echo none; fi
}
stopped() { [ "$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null)" = T ]; }

# The earlier export, rendered once.
answer="$("$invoke" render_export "$(request red "$work/earlier" false)")"
expect "the earlier export renders" RESOLVE "${answer%% *}"

# The new export over a copy of it, once per folder kind, copied at each of the six steps of its
# publishing: 1 nothing staged yet, 2 metadata staged, 3 video staged, 4 new video published,
# 5 new metadata published, 6 the backups being removed.
for links in with without; do
  folder="$work/export-$links"
  cp -a "$work/earlier" "$folder"
  seams=(QUORVANE_TEST_PUBLISH_PAUSE=1)
  [ "$links" = without ] && seams+=(QUORVANE_TEST_NO_HARD_LINKS=1)
  env "${seams[@]}" "$invoke" render_export "$(request blue "$folder" true)" > "$folder.answer" &
  exporter=$!
  for step in 1 2 3 4 5 6; do
    # A generous bound for a busy machine: it ends as soon as the export reaches the step.
    for _ in $(seq 6000); do stopped "$exporter" && break; sleep 0.05; done
    if ! stopped "$exporter"; then fail "$links hard links: the export never reached step $step"; break; fi
    cp -a "$folder" "$work/$links-$step"
    kill -CONT "$exporter"
  done
  wait "$exporter" || true
  exporter=""
  expect "$links hard links: the export publishes" RESOLVE "$(cut -d' ' -f1 "$folder.answer")"
  expect "$links hard links: the new video is blue" blue "$(colour "$folder/clip.mp4")"
done
expect "the earlier video is red" red "$(colour "$work/earlier/clip.mp4")"

# links | step | overwrite of the re-run | video afterwards | metadata afterwards | re-run answer
while IFS='|' read -r links step overwrite video metadata rerun; do
  name="$links hard links, cut off at step $step, re-run with overwrite $overwrite"
  case="$work/case-$links-$step-$overwrite"
  cp -a "$work/$links-$step" "$case"
  # As on a full disk, no file may grow: the new render fails part-way.
  answer="$(ulimit -f 0; "$invoke" render_export "$(request blue "$case" "$overwrite")" 2>&1 || true)"
  if [ "$rerun" = fails ]; then answer="${answer%% *}"; rerun=REJECT; fi
  expect "$name: the re-run" "$rerun" "$answer"
  want="clip.export.json clip.mp4"
  [ "$metadata" = none ] && want="clip.mp4"
  expect "$name: only the video and its metadata are left" "$want" "$(cd "$case" && ls -A | tr '\n' ' ' | sed 's/ $//')"
  if [ -f "$case/clip.mp4" ]; then
    expect "$name: the video is whole" "" "$(ffmpeg -hide_banner -nostdin -v error -i "$case/clip.mp4" -f null - 2>&1)"
    expect "$name: the video" "$video" "$(which_video "$case/clip.mp4" "$links")"
  fi
  expect "$name: the metadata" "$metadata" "$(described "$case/clip.export.json")"
done <<'EOF_CASES'
with|1|true|red|red|fails
with|2|true|red|red|fails
with|3|true|red|red|fails
with|4|true|blue|none|fails
with|5|true|blue|blue|fails
with|6|true|blue|blue|fails
without|1|true|red|red|fails
without|2|true|red|red|fails
without|3|true|red|red|fails
without|4|true|blue|none|fails
without|5|true|blue|blue|fails
without|6|true|blue|blue|fails
without|3|false|red|red|REJECT output already exists; set overwrite to true to replace it
EOF_CASES

end_checks publishing "publishing survives a crash at every step"
