/*
 * Pins the FFmpeg argument list that build_scene_sequence_args makes for a sequence of still
 * images with an optional soundtrack, and the order of its input checks. image() and audio() build
 * assets in memory with a fixed size of 100, so no file is read. Positions in the list follow a
 * fixed layout: six global flags, twelve arguments per image input, two for a soundtrack or four
 * for generated silence, eight for the graph, maps and length, twenty-eight encoder options, then
 * the output path.
 */
#include "render-engine/scene_sequence.h"

#include <gtest/gtest.h>

#include "render-engine/tests/fixtures.h"

namespace qv::render {
namespace {

namespace fs = std::filesystem;

ValidatedAsset image(const std::string& path) { return {path, 100, AssetKind::Image}; }
ValidatedAsset audio(const std::string& path) { return {path, 100, AssetKind::Audio}; }

TEST(SceneSequence, TwoScenesWithSoundtrackGolden) {
  std::vector<SequenceScene> scenes = {{image("/media/s0.png"), 5, SceneMotion::push_in},
                                       {image("/media/s1.jpg"), 4, SceneMotion::pan_left}};
  ValidatedAsset track = audio("/media/voice.wav");
  auto args = build_scene_sequence_args(scenes, &track, "/tmp/out.mp4", delivery_1080p_24());
  ASSERT_TRUE(args) << args.error().text();
  // Each image is scaled to cover 2150x1209 and center-cropped to 1920x1080 with pc-to-tv range
  // conversion. The motion curve divides by frames minus one: 5 x 24 - 1 = 119 and 4 x 24 - 1 =
  // 95. The crossfade offset is 5 - 1 = 4. The audio is padded, then trimmed to the 8 s cut, which
  // is 5 + 4 - 1.
  const std::string graph =
      "[0:v]scale=2150:1209:force_original_aspect_ratio=increase:flags=lanczos:in_range=pc:out_range=tv,"
      "crop=1920:1080:(iw-ow)/2:(ih-oh)/2,zoompan=z='1+0.08*(1-cos(PI*on/119))/2':x='(iw-iw/zoom)/2':"
      "y='(ih-ih/zoom)/2':d=1:s=1920x1080:fps=24,trim=duration=5,setpts=PTS-STARTPTS,setsar=1,format=yuv420p,"
      "setparams=range=tv[v0];"
      "[1:v]scale=2150:1209:force_original_aspect_ratio=increase:flags=lanczos:in_range=pc:out_range=tv,"
      "crop=1920:1080:(iw-ow)/2:(ih-oh)/2,zoompan=z='1.08':x='(iw-iw/zoom)*(1-(1-cos(PI*on/95))/2)':"
      "y='(ih-ih/zoom)/2':d=1:s=1920x1080:fps=24,trim=duration=4,setpts=PTS-STARTPTS,setsar=1,format=yuv420p,"
      "setparams=range=tv[v1];"
      "[v0][v1]xfade=transition=fade:duration=1:offset=4[vx1];"
      "[vx1]format=yuv420p,setparams=range=tv[v];"
      "[2:a]aresample=48000,aformat=sample_fmts=fltp:channel_layouts=stereo,loudnorm=I=-14:TP=-1:LRA=11,apad,"
      "atrim=duration=8,asetpts=PTS-STARTPTS,afade=t=in:st=0:d=0.15,afade=t=out:st=7:d=0.3[a]";
  const std::vector<std::string> expected = {
      "-hide_banner", "-loglevel", "error", "-xerror", "-nostdin", "-y",
      "-loop", "1", "-framerate", "24", "-t", "5", "-f", "image2", "-pattern_type", "none", "-i", "/media/s0.png",
      "-loop", "1", "-framerate", "24", "-t", "4", "-f", "image2", "-pattern_type", "none", "-i", "/media/s1.jpg",
      "-i", "/media/voice.wav",
      "-filter_complex", graph, "-map", "[v]", "-map", "[a]", "-t", "8",
      "-c:v", "libx264", "-preset", "slow", "-crf", "17", "-pix_fmt", "yuv420p", "-r", "24",
      "-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709", "-color_range", "tv",
      "-x264-params", "colorprim=bt709:transfer=bt709:colormatrix=bt709:range=tv",
      "-c:a", "aac", "-b:a", "320k", "-ar", "48000", "-movflags", "+faststart",
      "/tmp/out.mp4"};
  // 6 + 2 x 12 + 2 + 8 + 28 + 1 = 69.
  ASSERT_EQ(expected.size(), 69u);
  EXPECT_EQ(*args, expected);
}

TEST(SceneSequence, OneScenePullOutWithoutSoundtrack) {
  std::vector<SequenceScene> scenes = {{image("/m/a.png"), 1, SceneMotion::pull_out}};
  auto args = build_scene_sequence_args(scenes, nullptr, "/tmp/o.mp4", delivery_1080p_24());
  ASSERT_TRUE(args);
  // Generated silence takes the soundtrack's place, so its four arguments start at index 18 and
  // the graph sits at 23.
  ASSERT_EQ(args->size(), 6u + 12 + 4 + 8 + 28 + 1);
  EXPECT_EQ((*args)[18], "-f");
  EXPECT_EQ((*args)[19], "lavfi");
  EXPECT_EQ((*args)[21], "anullsrc=r=48000:cl=stereo");
  const std::string& g = (*args)[23];
  EXPECT_NE(g.find("zoompan=z='1.08-0.08*(1-cos(PI*on/23))/2'"), std::string::npos);
  EXPECT_EQ(g.find("xfade"), std::string::npos);
  EXPECT_NE(g.find("[v0]format=yuv420p,setparams=range=tv[v];"), std::string::npos);
  // Generated silence gets no loudness normalisation or fades; it is only resampled, formatted and
  // trimmed to the cut.
  EXPECT_TRUE(g.ends_with(
      "[1:a]aresample=48000,aformat=sample_fmts=fltp:channel_layouts=stereo,atrim=duration=1,asetpts=PTS-STARTPTS[a]"));
  // Index 29 is the -t value; one scene has no crossfade, so the cut is its own 1 s.
  EXPECT_EQ((*args)[29], "1");
}

TEST(SceneSequence, StillAndPanRightAndThreeCrossfades) {
  std::vector<SequenceScene> scenes = {{image("/m/a.png"), 3, SceneMotion::still},
                                       {image("/m/b.png"), 4, SceneMotion::pan_right},
                                       {image("/m/c.png"), 5, SceneMotion::push_in}};
  ValidatedAsset track = audio("/m/t.mp3");
  auto args = build_scene_sequence_args(scenes, &track, "/tmp/o.mp4", delivery_1080p_30());
  ASSERT_TRUE(args);
  // 6 + 3 x 12 + 2 puts -filter_complex at 44 and the graph at 45.
  const std::string& g = (*args)[std::size_t(6 + 36 + 2 + 1)];
  EXPECT_NE(g.find("zoompan=z='1.0':x='(iw-iw/zoom)/2':y='(ih-ih/zoom)/2'"), std::string::npos);
  // pan_right at 30 fps over 4 s divides by 4 x 30 - 1 = 119.
  EXPECT_NE(g.find("zoompan=z='1.08':x='(iw-iw/zoom)*(1-cos(PI*on/119))/2'"), std::string::npos);
  // Offsets accumulate: 3 - 1 = 2, then 3 + 4 - 2 = 5. The audio trim of 10 is 3 + 4 + 5 - 2.
  EXPECT_NE(g.find("[v0][v1]xfade=transition=fade:duration=1:offset=2[vx1];"
                   "[vx1][v2]xfade=transition=fade:duration=1:offset=5[vx2];[vx2]format"),
            std::string::npos);
  EXPECT_NE(g.find("[3:a]aresample=48000"), std::string::npos);
  EXPECT_NE(g.find("atrim=duration=10,"), std::string::npos);
}

TEST(SceneSequence, ChecksInOrder) {
  // Builds a still scene of duration d whose asset kind can be set, so the kind check can be
  // reached.
  auto one = [](uint32_t d, AssetKind k = AssetKind::Image) { return SequenceScene{{"/m/x.png", 1, k}, d, SceneMotion::still}; };
  ValidatedAsset image_track = image("/m/t.png");
  struct Case {
    const char* what;
    std::vector<SequenceScene> scenes;
    const ValidatedAsset* track;
    fs::path output;
    std::string expected;
  };
  // 100 x 36 s is 3600 s before overlaps and is accepted, while 100 x 37 s is refused. hundred_one
  // has a bad count, bad durations and bad kinds together, showing that the count is checked
  // first.
  std::vector<SequenceScene> hundred(100, one(36));
  std::vector<SequenceScene> hundred_one(101, one(0, AssetKind::Audio));
  std::vector<SequenceScene> too_long(100, one(37));
  // The rows show the order of checks: the .mov extension is reported before an empty list,
  // durations before asset kinds, and the 2 s minimum applies only when there are several scenes.
  const Case cases[] = {
      {"mov output before scenes", {}, nullptr, "/tmp/o.mov", "output must use the .mp4 extension"},
      {"no scenes", {}, nullptr, "/tmp/o.mp4", "a render requires between 1 and 100 scenes"},
      {"101 scenes", hundred_one, nullptr, "/tmp/o.mp4", "a render requires between 1 and 100 scenes"},
      {"zero seconds", {one(0)}, nullptr, "/tmp/o.mp4", "each scene duration must be between 1 and 600 seconds"},
      {"601 seconds", {one(601)}, nullptr, "/tmp/o.mp4", "each scene duration must be between 1 and 600 seconds"},
      {"bad length before bad kind", {one(0), one(5, AssetKind::Audio)}, nullptr, "/tmp/o.mp4",
       "each scene duration must be between 1 and 600 seconds"},
      {"audio scene", {one(5, AssetKind::Audio)}, nullptr, "/tmp/o.mp4", "sequence scenes must use validated image assets"},
      {"one second among two", {one(1), one(5)}, nullptr, "/tmp/o.mp4",
       "multi-scene transitions require every scene to be at least 2 seconds"},
      {"3700 seconds", too_long, nullptr, "/tmp/o.mp4", "total render duration must not exceed 3600 seconds"},
      {"image soundtrack", {one(5)}, &image_track, "/tmp/o.mp4", "soundtrack must be a validated audio asset"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = build_scene_sequence_args(c.scenes, c.track, c.output, delivery_1080p_24());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.expected);
  }
  auto ok = build_scene_sequence_args(hundred, nullptr, "/tmp/o.mp4", delivery_1080p_24());
  ASSERT_TRUE(ok);
  // 100 x 12 image arguments plus 4 for silence put the -t value at 6 + 1200 + 4 + 7. Its 3501 is
  // 3600 minus 99 one-second crossfades.
  EXPECT_EQ((*ok)[6 + 1200 + 4 + 7], "3501");
  RenderPreset bad = delivery_1080p_24();
  bad.fps = 25;
  // An unsupported rate is reported even with a .mov output, so the preset is checked before the
  // extension.
  auto r = build_scene_sequence_args({one(5)}, nullptr, "/tmp/o.mov", bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "supported frame rates are 24 and 30 fps");
}

TEST(SceneSequence, EveryPathHandedToFfmpegIsAbsolute) {
  std::vector<SequenceScene> scenes = {{image("/m/a.png"), 3, SceneMotion::still}};
  auto args = build_scene_sequence_args(scenes, nullptr, "-out.mp4", delivery_1080p_24());
  ASSERT_FALSE(args);  // the name itself is refused
  args = build_scene_sequence_args(scenes, nullptr, "pipe:1.mp4", delivery_1080p_24());
  ASSERT_TRUE(args);
  // A relative name is joined to the current directory, so FFmpeg reads pipe:1.mp4 as a file and
  // not as its pipe: protocol.
  EXPECT_EQ(args->back(), (fs::current_path() / "pipe:1.mp4").string());
}

}  // namespace
}  // namespace qv::render
