// Real FFmpeg renders with the small test preset, checked by the quality control.
#include <gtest/gtest.h>

#include "platform/process/process.h"
#include "render-engine/quality.h"
#include "render-engine/scene_sequence.h"
#include "render-engine/tests/fixtures.h"
#include "render-engine/validation.h"

namespace qv::render {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Lists chosen stream fields using the ffprobe on PATH. compact=p=0:nk=0 prints each stream as one
// line of key=value pairs joined by |. A failed run returns an empty string, so the later finds
// fail and print it.
std::string probe_streams(const fs::path& file) {
  auto r = process::run_capture("ffprobe", {"-v", "error", "-show_entries",
                                            "stream=codec_name,pix_fmt,color_range,color_space,color_transfer,"
                                            "color_primaries,sample_rate,channel_layout",
                                            "-of", "compact=p=0:nk=0", file.string()});
  return r ? r->out : std::string();
}

// Two 2 s scenes joined by a 1 s crossfade make a 3 s cut, which is the length given to the
// quality control. The full-range JPEG exercises the range conversion to tv, and the 2.5 s voice
// is shorter than the cut.
TEST(RealRender, PngJpegAndWavPassQualityControl) {
  TempDir dir;
  testing::make_png(dir / "scene0.png", 320, 240);
  testing::make_fullrange_jpeg(dir / "scene1.jpg", 400, 300);
  testing::make_wav(dir / "voice.wav", 2.5);
  auto s0 = validate_source_asset(dir / "scene0.png");
  auto s1 = validate_source_asset(dir / "scene1.jpg");
  auto voice = validate_source_asset(dir / "voice.wav");
  ASSERT_TRUE(s0 && s1 && voice);
  const RenderPreset preset = testing::small_test_preset();
  std::vector<SequenceScene> scenes = {{*s0, 2, SceneMotion::push_in}, {*s1, 2, SceneMotion::pan_left}};
  auto out = dir / "episode.mp4";
  auto rendered = render_scene_sequence("ffmpeg", scenes, &*voice, out, preset);
  ASSERT_TRUE(rendered) << rendered.error().text();
  auto qc = validate_rendered_mp4(out, "ffmpeg", preset, true, 3);
  EXPECT_TRUE(qc) << qc.error().text();
  std::string streams = probe_streams(out);
  // The expected text needs these fields next to each other, in this order, on the video stream's
  // line.
  EXPECT_NE(streams.find("codec_name=h264|pix_fmt=yuv420p|color_range=tv|color_space=bt709|"
                         "color_transfer=bt709|color_primaries=bt709"),
            std::string::npos)
      << streams;
  EXPECT_NE(streams.find("codec_name=aac"), std::string::npos) << streams;
  EXPECT_NE(streams.find("sample_rate=48000"), std::string::npos) << streams;
  EXPECT_NE(streams.find("channel_layout=stereo"), std::string::npos) << streams;

  // The same file checked as a different length fails with the duration text.
  auto wrong = validate_rendered_mp4(out, "ffmpeg", preset, true, 5);
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().text().starts_with("rendered MP4 duration mismatch: expected=5 seconds (+/- 0.1), actual=3.0"))
      << wrong.error().text();
}

// No soundtrack is given, yet the audio check passes, so the render must carry a generated audio
// stream. A single 1 s scene is allowed because the 2 s minimum applies only when there are
// several scenes.
TEST(RealRender, SilentSingleScene) {
  TempDir dir;
  testing::make_png(dir / "only.png", 200, 400);
  auto s0 = validate_source_asset(dir / "only.png");
  ASSERT_TRUE(s0);
  const RenderPreset preset = testing::small_test_preset();
  auto out = dir / "silent.mp4";
  auto rendered = render_scene_sequence("ffmpeg", {{*s0, 1, SceneMotion::still}}, nullptr, out, preset);
  ASSERT_TRUE(rendered) << rendered.error().text();
  auto qc = validate_rendered_mp4(out, "ffmpeg", preset, true, 1);
  EXPECT_TRUE(qc) << qc.error().text();
}

TEST(RealRender, FfmpegFailureCarriesItsDiagnostics) {
  TempDir dir;
  testing::make_png(dir / "only.png");
  auto s0 = validate_source_asset(dir / "only.png");
  ASSERT_TRUE(s0);
  fs::remove(dir / "only.png");  // gone after validation: FFmpeg itself must fail
  auto r = render_scene_sequence("ffmpeg", {{*s0, 1, SceneMotion::still}}, nullptr, dir / "x.mp4",
                                 testing::small_test_preset());
  ASSERT_FALSE(r);
  // The error starts with the exit status and a bounded tail of FFmpeg's diagnostics, and that
  // tail names the input that vanished.
  EXPECT_TRUE(r.error().text().starts_with(
      "scene sequence render failed with status exit code: 1. FFmpeg diagnostics (last 16 KiB): "))
      << r.error().text();
  EXPECT_NE(r.error().text().find("only.png"), std::string::npos);
}

// Encodes a one-second clip of the small preset's size with extra FFmpeg options.
void encode_clip(const fs::path& out, const std::vector<std::string>& video_opts, bool with_audio) {
  // lavfi sources need no input files: a 320x180 30 fps test pattern and, when asked for, silent
  // 48 kHz stereo audio.
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc=size=320x180:rate=30"};
  if (with_audio) args.insert(args.end(), {"-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo"});
  args.insert(args.end(), {"-t", "1", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                           "-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709"});
  // Extra options come after the fixed ones, so a clip can set its own range and rate.
  args.insert(args.end(), video_opts.begin(), video_opts.end());
  if (with_audio) args.insert(args.end(), {"-c:a", "aac", "-ar", "48000"});
  args.push_back(out.string());
  testing::ffmpeg_make(args);
}

// Each clip differs from good.mp4 in one property. false skips the duration check because these
// clips are 1 s long.
TEST(RealRender, QualityControlMismatchesOfRealFiles) {
  TempDir dir;
  const RenderPreset preset = testing::small_test_preset();
  encode_clip(dir / "good.mp4", {"-color_range", "tv", "-r", "30"}, true);
  encode_clip(dir / "ntsc.mp4", {"-color_range", "tv", "-r", "30000/1001"}, true);
  encode_clip(dir / "pc.mp4", {"-color_range", "pc", "-x264-params", "range=pc", "-r", "30"}, true);
  encode_clip(dir / "silent.mp4", {"-color_range", "tv", "-r", "30"}, false);
  EXPECT_TRUE(validate_rendered_mp4(dir / "good.mp4", "ffmpeg", preset, false, 0));
  auto ntsc = validate_rendered_mp4(dir / "ntsc.mp4", "ffmpeg", preset, false, 0);
  ASSERT_FALSE(ntsc);
  EXPECT_EQ(ntsc.error().text(), "video average frame rate mismatch: expected=30 fps, actual=30000/1001 (29.970030 fps)");
  auto pc = validate_rendered_mp4(dir / "pc.mp4", "ffmpeg", preset, false, 0);
  ASSERT_FALSE(pc);
  // FFmpeg's H.264 decoder reports a full-range stream as yuvj420p, so the pixel format is the first
  // property a real pc-range file fails on (the range text itself is pinned by the FFprobe table).
  EXPECT_EQ(pc.error().text(), "video pixel format mismatch: expected=yuv420p, actual=yuvj420p");
  auto silent = validate_rendered_mp4(dir / "silent.mp4", "ffmpeg", preset, false, 0);
  ASSERT_FALSE(silent);
  // Audio is still required when the duration check is off.
  EXPECT_EQ(silent.error().text(), "rendered MP4 has no audio stream");

  // The validation worker answers the canonical path and size, through a link too.
  fs::create_symlink(dir / "good.mp4", dir / "link.mp4");
  // With no FFmpeg path given, the worker finds one itself. It reports the link's target as the
  // path, along with that file's byte size and the preset name.
  auto report = validate_episode_render_worker(dir / "link.mp4", preset, std::nullopt);
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_EQ(report->output_path, dir / "good.mp4");
  EXPECT_EQ(report->bytes_written, fs::file_size(dir / "good.mp4"));
  EXPECT_EQ(report->preset_name, preset.name);
  // An explicit FFmpeg path that does not exist gives the install-or-settings message.
  auto not_found = validate_episode_render_worker(dir / "good.mp4", preset, dir / "no-ffmpeg");
  ASSERT_FALSE(not_found);
  EXPECT_EQ(not_found.error().text(), "FFmpeg not found. Install FFmpeg or choose its path in Settings");
}

}  // namespace
}  // namespace qv::render
