/*
 * Builds and runs one FFmpeg command that turns a list of validated still images into an MP4.
 * build_scene_sequence_args first checks the preset, the output path, the scene count and
 * durations and the soundtrack's kind, then appends one looped image input per scene, one audio
 * input (the soundtrack or generated silence), a filter graph, the encoder arguments from
 * push_encode_args and last the output path. In the graph each scene is scaled to cover 112 % of
 * the frame, cropped, moved by the zoompan expressions from motion_exprs, and chained to the next
 * by 1-second fades, while the audio is trimmed to the same length. render_scene_sequence only
 * builds these arguments and hands them to run_ffmpeg.
 */
#include "render-engine/scene_sequence.h"

#include <algorithm>

#include "apps/desktop/core/fill.h"
#include "render-engine/ffmpeg_run.h"

namespace qv::render {
namespace {

// The zoompan zoom, x and y expressions, kept as FFmpeg expression text.
struct Motion {
  std::string z, x, y;
};

// `ease` runs from 0 to 1 over the scene; push_in zooms 1 to 1.08, pull_out 1.08 to 1, and the
// pans hold 1.08 while sliding x across the spare width iw-iw/zoom (pan_left starts at the right
// edge, since 1-ease starts at 1). cx and cy keep the window centred.
Motion motion_exprs(SceneMotion motion, const std::string& ease) {
  const std::string cx = "(iw-iw/zoom)/2";
  const std::string cy = "(ih-ih/zoom)/2";
  switch (motion) {
    case SceneMotion::still:
      return {"1.0", cx, cy};
    case SceneMotion::push_in:
      return {fill("1+0.08*{}", ease), cx, cy};
    case SceneMotion::pull_out:
      return {fill("1.08-0.08*{}", ease), cx, cy};
    case SceneMotion::pan_left:
      return {"1.08", fill("(iw-iw/zoom)*(1-{})", ease), cy};
    case SceneMotion::pan_right:
      return {"1.08", fill("(iw-iw/zoom)*{}", ease), cy};
  }
  // Reached only for a value outside the five listed motions; such a scene stays still.
  return {"1.0", cx, cy};
}

}  // namespace

void push_image_input(std::vector<std::string>& args, const std::filesystem::path& image) {
  // The image reader, told that the name is a name: "%d" in a file or folder name is no frame
  // pattern (FFmpeg would otherwise read "shot1.png" for "shot%d.png").
  args.insert(args.end(), {"-f", "image2", "-pattern_type", "none", "-i", ffmpeg_path_arg(image)});
}

// Appends exactly 28 strings; the count is what callers and tests rely on when they find the
// output path after these.
void push_encode_args(std::vector<std::string>& args, const RenderPreset& p) {
  const std::string items[] = {"-c:v",
                               "libx264",
                               "-preset",
                               p.x264_preset,
                               "-crf",
                               std::to_string(p.crf),
                               "-pix_fmt",
                               p.pixel_format,
                               "-r",
                               std::to_string(p.fps),
                               "-color_primaries",
                               p.color_primaries,
                               "-color_trc",
                               p.color_transfer,
                               "-colorspace",
                               p.color_matrix,
                               "-color_range",
                               "tv",
                               "-x264-params",
                               "colorprim=bt709:transfer=bt709:colormatrix=bt709:range=tv",
                               "-c:a",
                               "aac",
                               "-b:a",
                               p.audio_bitrate,
                               "-ar",
                               std::to_string(p.audio_sample_rate),
                               "-movflags",
                               "+faststart"};
  // "-x264-params" writes BT.709 and limited range into the H.264 stream itself, whatever the
  // preset's colour fields say, and "+faststart" places the index at the front of the file.
  args.insert(args.end(), std::begin(items), std::end(items));
}

Result<std::vector<std::string>> build_scene_sequence_args(const std::vector<SequenceScene>& scenes,
                                                           const ValidatedAsset* soundtrack,
                                                           const std::filesystem::path& output,
                                                           const RenderPreset& p) {
  if (auto ok = validate_preset(p); !ok) return std::unexpected(ok.error());
  if (auto ok = validate_output_path(output); !ok) return std::unexpected(ok.error());
  const size_t n = scenes.size();
  // The scene count must be 1 to 100, and each scene must last 1 to 600 seconds.
  if (n < 1 || n > 100) return fail("a render requires between 1 and 100 scenes");
  for (const auto& s : scenes) {
    if (s.asset.kind != AssetKind::Image) return fail("sequence scenes must use validated image assets");
    if (s.duration_seconds < 1 || s.duration_seconds > 600)
      return fail("each scene duration must be between 1 and 600 seconds");
  }
  // With two or more scenes each one is at least 2 s long, so each scene outlasts the 1-second
  // fade into it. This also keeps `total - (n - 1)` below from wrapping.
  if (n >= 2)
    for (const auto& s : scenes)
      if (s.duration_seconds < 2) return fail("multi-scene transitions require every scene to be at least 2 seconds");
  uint64_t total = 0;
  for (const auto& s : scenes) total += s.duration_seconds;
  // Summed in 64 bits; at most 100 × 600 = 60000, far from overflow.
  if (total > 3600) return fail("total render duration must not exceed 3600 seconds");
  if (soundtrack && soundtrack->kind != AssetKind::Audio) return fail("soundtrack must be a validated audio asset");

  // One second is lost to each crossfade: scenes of 20, 20 and 5 s give 45 - 2 = 43.
  const uint64_t length = total - (n - 1);
  // The scale target is 112 % of the frame, rounded down by integer division: a width of 1920
  // gives 2150.
  const uint64_t sw = static_cast<uint64_t>(p.width) * 112 / 100;
  const uint64_t sh = static_cast<uint64_t>(p.height) * 112 / 100;

  // -xerror stops at the first error, -nostdin keeps FFmpeg from reading the terminal, and -y
  // overwrites the output.
  std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-xerror", "-nostdin", "-y"};
  for (const auto& s : scenes) {
    // Input i is scene i, looped for exactly its duration at the preset rate, so "[i:v]" in the
    // graph names scene i and the audio input is index n.
    args.insert(args.end(), {"-loop", "1", "-framerate", std::to_string(p.fps), "-t",
                             std::to_string(s.duration_seconds)});
    push_image_input(args, s.asset.canonical_path);
  }
  if (soundtrack) {
    args.insert(args.end(), {"-i", ffmpeg_path_arg(soundtrack->canonical_path)});
  } else {
    // Silence at the preset rate keeps an "[n:a]" input in both cases, so "[a]" can always be
    // mapped.
    args.insert(args.end(), {"-f", "lavfi", "-i", fill("anullsrc=r={}:cl=stereo", p.audio_sample_rate)});
  }

  std::string graph;
  for (size_t i = 0; i < n; ++i) {
    const auto& s = scenes[i];
    // The divisor for "on" so that progress reaches 1 on the scene's last frame; 2 s at 30 fps
    // gives 59. The floor of 1 keeps a one-frame scene from dividing by zero.
    uint64_t last_frame = std::max<uint64_t>(static_cast<uint64_t>(s.duration_seconds) * p.fps - 1, 1);
    std::string progress = fill("on/{}", last_frame);
    // A cosine ease from 0 to 1, slow at both ends.
    std::string ease = fill("(1-cos(PI*{}))/2", progress);
    Motion m = motion_exprs(s.motion, ease);
    // Per scene: cover-scale with full-to-limited range conversion, centre-crop to the frame,
    // zoompan with one output frame per looped input frame, trim to the scene length, reset
    // timestamps, square pixels, then label the result v{i}.
    graph += fill(
        "[{}:v]scale={}:{}:force_original_aspect_ratio=increase:flags=lanczos:in_range=pc:out_range=tv,"
        "crop={}:{}:(iw-ow)/2:(ih-oh)/2,zoompan=z='{}':x='{}':y='{}':d=1:s={}x{}:fps={},trim=duration={},"
        "setpts=PTS-STARTPTS,setsar=1,format={},setparams=range=tv[v{}];",
        i, sw, sh, p.width, p.height, m.z, m.x, m.y, p.width, p.height, p.fps, s.duration_seconds, p.pixel_format, i);
  }
  std::string current = "v0";
  uint64_t elapsed = 0;
  // Each fade starts at the sum of the earlier scenes minus one second per earlier fade: for 20,
  // 20 and 5 s the offsets are 20 - 1 = 19 and 40 - 2 = 38.
  for (size_t i = 1; i < n; ++i) {
    elapsed += scenes[i - 1].duration_seconds;
    std::string next = fill("vx{}", i);
    graph += fill("[{}][v{}]xfade=transition=fade:duration={}:offset={}[{}];", current, i, 1, elapsed - i, next);
    current = next;
  }
  // The last label of the chain (v0 alone when there is one scene) becomes [v].
  graph += fill("[{}]format={},setparams=range=tv[v];", current, p.pixel_format);
  // The soundtrack is made stereo float and loudness-normalised. apad pads a short track so that
  // atrim can cut it to exactly `length`. The fade-out begins one second before the end, and the
  // check on `length` keeps that subtraction from wrapping.
  if (soundtrack) {
    graph += fill(
        "[{}:a]aresample={},aformat=sample_fmts=fltp:channel_layouts=stereo,loudnorm=I=-14:TP=-1:LRA=11,apad,"
        "atrim=duration={},asetpts=PTS-STARTPTS,afade=t=in:st=0:d=0.15,afade=t=out:st={}:d=0.3[a]",
        n, p.audio_sample_rate, length, length > 0 ? length - 1 : 0);
  } else {
    graph += fill(
        "[{}:a]aresample={},aformat=sample_fmts=fltp:channel_layouts=stereo,atrim=duration={},"
        "asetpts=PTS-STARTPTS[a]",
        n, p.audio_sample_rate, length);
  }

  // "-t" caps the output at the same length as the video chain.
  args.insert(args.end(), {"-filter_complex", graph, "-map", "[v]", "-map", "[a]", "-t", std::to_string(length)});
  push_encode_args(args, p);
  args.push_back(ffmpeg_path_arg(output));
  return args;
}

// Argument errors come back before FFmpeg is started. ProgressWatch is given the output path that
// FFmpeg writes.
Result<void> render_scene_sequence(const std::filesystem::path& ffmpeg, const std::vector<SequenceScene>& scenes,
                                   const ValidatedAsset* soundtrack, const std::filesystem::path& output,
                                   const RenderPreset& preset) {
  auto args = build_scene_sequence_args(scenes, soundtrack, output, preset);
  if (!args) return std::unexpected(std::move(args.error()));
  return run_ffmpeg(ffmpeg, *args, kSceneSequenceLabel, ProgressWatch{output});
}

}  // namespace qv::render
