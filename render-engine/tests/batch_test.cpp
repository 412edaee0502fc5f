/*
 * Tests batch assembly arguments and checkpointed rendering. They check the exact argument list
 * for three voiced parts and two silent ones and the input errors, then that a bad fingerprint
 * creates nothing and eight scenes leave no checkpoint folder. They also check resumption after an
 * injected failure and after a killed process, that a broken part is rendered again, and that a
 * linked checkpoint folder is refused. Most cases run a real FFmpeg, or one wrapped by the
 * fixtures that logs, fails or hangs on chosen renders.
 */
#include "render-engine/batch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "apps/desktop/core/text.h"
#include "render-engine/quality.h"
#include "render-engine/tests/fixtures.h"

namespace qv::render {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Mixed case on purpose: the checkpoint folder is named by its lowercase form.
const std::string kFingerprint = "ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789";

// Parts of 20, 20 and 5 s give fade offsets 19 and 38 and a length of 45 - 2 = 43, with the
// fade-out at 42; the voice is input 3.
TEST(BatchAssembly, ArgumentsForThreeParts) {
  std::vector<ValidatedAsset> parts = {{"/c/part-000.mp4", 10, AssetKind::Video},
                                       {"/c/part-001.mp4", 10, AssetKind::Video},
                                       {"/c/part-002.mp4", 10, AssetKind::Video}};
  ValidatedAsset voice{"/m/voice.wav", 10, AssetKind::Audio};
  auto args = build_batch_assembly_args(parts, {20, 20, 5}, &voice, "/tmp/final.mp4", delivery_1080p_30());
  ASSERT_TRUE(args) << args.error().text();
  const std::string graph =
      "[0:v]setpts=PTS-STARTPTS,format=yuv420p,setparams=range=tv[p0];"
      "[1:v]setpts=PTS-STARTPTS,format=yuv420p,setparams=range=tv[p1];"
      "[2:v]setpts=PTS-STARTPTS,format=yuv420p,setparams=range=tv[p2];"
      "[p0][p1]xfade=transition=fade:duration=1:offset=19[px1];"
      "[px1][p2]xfade=transition=fade:duration=1:offset=38[px2];"
      "[px2]fps=fps=30:round=near,setsar=1,format=yuv420p,setparams=range=tv[v];"
      "[3:a]aresample=48000,aformat=sample_fmts=fltp:channel_layouts=stereo,loudnorm=I=-14:TP=-1:LRA=11,apad,"
      "atrim=duration=43,asetpts=PTS-STARTPTS,afade=t=in:st=0:d=0.15,afade=t=out:st=42:d=0.3[a]";
  std::vector<std::string> head = {"-hide_banner", "-loglevel", "error", "-xerror", "-nostdin", "-y",
                                   "-i", "/c/part-000.mp4", "-i", "/c/part-001.mp4", "-i", "/c/part-002.mp4",
                                   "-i", "/m/voice.wav", "-filter_complex", graph, "-map", "[v]", "-map", "[a]",
                                   "-t", "43"};
  // The head, the 28 encoder arguments, then the output path.
  ASSERT_EQ(args->size(), head.size() + 28 + 1);
  EXPECT_EQ(std::vector<std::string>(args->begin(), args->begin() + static_cast<long>(head.size())), head);
  EXPECT_EQ(args->back(), "/tmp/final.mp4");

  // Parts of 8 and 1 s give 8 + 1 - 1 = 8 s. Index 13 follows 6 global arguments, two "-i" pairs,
  // "-f lavfi" and "-i", and the graph sits at index 15.
  auto silent = build_batch_assembly_args({parts[0], parts[1]}, {8, 1}, nullptr, "/tmp/final.mp4", delivery_1080p_24());
  ASSERT_TRUE(silent);
  EXPECT_EQ((*silent)[13], "anullsrc=r=48000:cl=stereo");
  EXPECT_TRUE((*silent)[15].ends_with("[2:a]aresample=48000,aformat=sample_fmts=fltp:channel_layouts=stereo,"
                                      "atrim=duration=8,asetpts=PTS-STARTPTS[a]"));

  // A single part with one duration is refused with this message.
  EXPECT_EQ(build_batch_assembly_args({parts[0]}, {8}, nullptr, "/o.mp4", delivery_1080p_24()).error().text(),
            "batch assembly requires matching part files and durations");
  ValidatedAsset image{"/m/a.png", 1, AssetKind::Image};
  EXPECT_EQ(build_batch_assembly_args({parts[0], image}, {8, 8}, nullptr, "/o.mp4", delivery_1080p_24()).error().text(),
            "batch assembly inputs must be validated video files");
  // Zero-length parts leave no room for the 1-second fade.
  EXPECT_EQ(build_batch_assembly_args({parts[0], parts[1]}, {0, 0}, nullptr, "/o.mp4", delivery_1080p_24()).error().text(),
            "batch transitions exceed part duration");
}

TEST(Checkpoint, FingerprintMustBe64HexDigits) {
  TempDir dir;
  // One digit short, one too many, and a non-hex character.
  for (std::string fp : {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g"}) {
    auto r = render_with_checkpoint("ffmpeg", {}, nullptr, dir / "o.mp4", testing::small_test_preset(), dir / "root", fp);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "render checkpoint fingerprint must be 64 hexadecimal characters");
  }
  // A refused fingerprint leaves no file or folder behind.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// One 160×120 PNG, validated once and reused by every scene of 2 s, with the motion cycling
// through the values 0 to 4.
struct NineScenes {
  TempDir media;
  std::vector<SequenceScene> scenes;
  explicit NineScenes(size_t count = 9) {
    testing::make_png(media / "a.png", 160, 120);
    auto a = validate_source_asset(media / "a.png");
    for (size_t i = 0; i < count; ++i) scenes.push_back({*a, 2, static_cast<SceneMotion>(i % 5)});
  }
};

// Eight 2 s scenes make 16 - 7 = 9 s, and no checkpoint root is created.
TEST(Checkpoint, EightScenesRenderDirectly) {
  NineScenes media(8);
  TempDir out;
  auto r = render_with_checkpoint("ffmpeg", media.scenes, nullptr, out / "o.mp4", testing::small_test_preset(),
                                  out / "root", kFingerprint);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_FALSE(fs::exists(out / "root"));
  EXPECT_TRUE(validate_rendered_mp4(out / "o.mp4", "ffmpeg", testing::small_test_preset(), true, 9));
}

TEST(Checkpoint, AFailedBatchResumesWithoutRenderingEarlierParts) {
  NineScenes media;
  TempDir out;
  const RenderPreset preset = testing::small_test_preset();
  const fs::path part_dir = out / "root" / ascii_lower(kFingerprint);
  {
    // This wrapper makes the render of the second part fail, as the expected message shows.
    testing::WrappedFfmpeg failing(out / "tools-1", "part-001.partial-");
    auto r = render_with_checkpoint(failing.ffmpeg, media.scenes, nullptr, out / "o.mp4", preset, out / "root", kFingerprint);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(),
              "render scene batch 2: scene sequence render failed with status exit code: 1. FFmpeg diagnostics (last "
              "16 KiB): injected failure");
    EXPECT_TRUE(fs::exists(part_dir / "part-000.mp4"));
    std::vector<std::string> left;
    // Only the finished first part remains; the failed partial file is gone.
    for (const auto& e : fs::directory_iterator(part_dir)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"part-000.mp4"});
  }
  testing::WrappedFfmpeg working(out / "tools-2");
  auto r = render_with_checkpoint(working.ffmpeg, media.scenes, nullptr, out / "o.mp4", preset, out / "root", kFingerprint);
  ASSERT_TRUE(r) << r.error().text();
  // On resume the first part is reused, not rendered again.
  EXPECT_EQ(working.renders().find("part-000"), std::string::npos) << working.renders();
  EXPECT_NE(working.renders().find("part-001.partial-"), std::string::npos);
  EXPECT_TRUE(fs::exists(part_dir / "part-001.mp4"));
  // 9 scenes of 2 s: parts of 9 s and 2 s, joined by one more crossfade.
  EXPECT_TRUE(validate_rendered_mp4(out / "o.mp4", "ffmpeg", preset, true, 10));
}

TEST(Checkpoint, AProcessKilledMidBatchResumes) {
  NineScenes media;
  TempDir out;
  const RenderPreset preset = testing::small_test_preset();
  const fs::path part_dir = out / "root" / ascii_lower(kFingerprint);
  // The wrapper hangs while rendering the second part and writes its pid to hung.pid.
  testing::WrappedFfmpeg hanging(out / "tools-1", "", "part-001.partial-");
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The render runs in a child so that it can be killed mid-batch; _exit skips the test runner's
  // exit handlers in the child.
  if (child == 0) {
    auto r = render_with_checkpoint(hanging.ffmpeg, media.scenes, nullptr, out / "o.mp4", preset, out / "root", kFingerprint);
    ::_exit(r ? 0 : 3);
  }
  // Wait until the second batch is being rendered, then kill the render without warning.
  for (int i = 0; i < 6000 && !fs::exists(hanging.dir / "hung.pid"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(fs::exists(hanging.dir / "hung.pid"));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // The hanging FFmpeg is killed separately, by the pid it wrote.
  pid_t hung = std::stoi(testing::read_bytes(hanging.dir / "hung.pid"));
  ::kill(hung, SIGKILL);
  EXPECT_TRUE(fs::exists(part_dir / "part-000.mp4"));

  testing::WrappedFfmpeg working(out / "tools-2");
  auto r = render_with_checkpoint(working.ffmpeg, media.scenes, nullptr, out / "o.mp4", preset, out / "root", kFingerprint);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(working.renders().find("part-000"), std::string::npos) << working.renders();
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(part_dir)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  // The resumed run removed the partial file left by the killed one.
  EXPECT_EQ(left, (std::vector<std::string>{"part-000.mp4", "part-001.mp4"})) << "the stale partial was removed";
  EXPECT_TRUE(validate_rendered_mp4(out / "o.mp4", "ffmpeg", preset, true, 10));
}

TEST(Checkpoint, AnInvalidPartIsRenderedAgain) {
  NineScenes media;
  TempDir out;
  const RenderPreset preset = testing::small_test_preset();
  const fs::path part_dir = out / "root" / ascii_lower(kFingerprint);
  fs::create_directories(part_dir);
  // A valid-looking "ftyp" header with a broken body, so only the probe can reject it.
  testing::write_bytes(part_dir / "part-000.mp4", std::string("\0\0\0\x18", 4) + "ftypisom-but-broken");
  testing::WrappedFfmpeg working(out / "tools");
  auto r = render_with_checkpoint(working.ffmpeg, media.scenes, nullptr, out / "o.mp4", preset, out / "root", kFingerprint);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_NE(working.renders().find("part-000.partial-"), std::string::npos);
  // The new first part holds eight 2 s scenes, 9 s after fades, so a probe that expects 10 s is
  // refused.
  EXPECT_TRUE(probe_render_checkpoint("ffmpeg", part_dir / "part-000.mp4", batch_part_preset(preset), 9));
  auto off = probe_render_checkpoint("ffmpeg", part_dir / "part-000.mp4", batch_part_preset(preset), 10);
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error().text(), "render checkpoint media properties are incompatible");
}

}  // namespace
}  // namespace qv::render

namespace qv::render {
namespace {

TEST(Checkpoint, ALinkedCheckpointFolderIsRefused) {
  NineScenes media;
  TempDir out;
  fs::create_directories(out / "elsewhere");
  fs::create_directories(out / "root");
  // The fingerprint's folder is a link to another directory.
  fs::create_directory_symlink(out / "elsewhere", out / "root" / ascii_lower(kFingerprint));
  auto r = render_with_checkpoint("ffmpeg", media.scenes, nullptr, out / "o.mp4", testing::small_test_preset(),
                                  out / "root", kFingerprint);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "render checkpoint path must be a regular directory");
  // Nothing was written through the link.
  EXPECT_TRUE(fs::is_empty(out / "elsewhere"));
}

}  // namespace
}  // namespace qv::render
