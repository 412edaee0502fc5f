// Still images as FFmpeg inputs: their names are names, and a broken one is refused up front.
#include <gtest/gtest.h>

#include "render-engine/export_job.h"
#include "render-engine/image_decode.h"
#include "render-engine/quality.h"
#include "render-engine/tests/fixtures.h"

namespace qv::render {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// A solid 64 x 64 PNG of `color` at `path`, written under a plain name first so that FFmpeg's own
// writer never reads a "%" in the name as a pattern.
void make_solid_png(const fs::path& path, const std::string& color) {
  const fs::path plain = path.parent_path() / "plain-fixture.png";
  testing::ffmpeg_make({"-f", "lavfi", "-i", "color=c=" + color + ":s=64x64", "-frames:v", "1", "-update", "1",
                        plain.string()});
  fs::rename(plain, path);
}

// A PNG signature over a body that is not a PNG: passes the header check, decodes to nothing.
void make_broken_png(const fs::path& path) {
  std::string bytes = "\x89PNG\r\n\x1a\n";
  for (int i = 0; i < 20000; ++i) bytes.push_back(static_cast<char>((i * 7919 + 13) % 251));
  testing::write_bytes(path, bytes);
}

// The mean red and blue of the middle frame of a video, from the real FFmpeg.
std::pair<int, int> red_and_blue(const fs::path& video) {
  auto r = process::run_capture("ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-ss", "0.5", "-i",
                                           video.string(), "-frames:v", "1", "-vf", "scale=1:1", "-pix_fmt", "rgb24",
                                           "-f", "rawvideo", "-"});
  if (!r || r->out.size() != 3) return {-1, -1};
  return {static_cast<unsigned char>(r->out[0]), static_cast<unsigned char>(r->out[2])};
}

ExportRequest one_scene(const fs::path& image, const fs::path& out) {
  ExportRequest r;
  r.scenes = {{image, 2, SceneMotion::still}};
  r.output_path = out;
  r.preset = {"test180p30", testing::small_test_preset()};
  r.project = {"proj-1", "Names", ""};
  return r;
}

TEST(ImageInputs, NamesHoldingPercentSignsRenderThemselves) {
  TempDir media;
  TempDir out;
  fs::create_directory(media / "dir%d");
  make_solid_png(media / "shot1.png", "red");
  make_solid_png(media / "shot%d.png", "blue");
  make_solid_png(media / "100%done.png", "blue");
  make_solid_png(media / "dir%d" / "a.png", "blue");
  for (const char* name : {"shot%d.png", "100%done.png", "dir%d/a.png"}) {
    SCOPED_TRACE(name);
    auto result = render_export_worker(one_scene(media / name, out / "clip.mp4"));
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_TRUE(validate_rendered_mp4(result->output_path, "ffmpeg", testing::small_test_preset(), true, 2));
    auto [red, blue] = red_and_blue(result->output_path);
    EXPECT_GT(blue, 200) << "the frame is the named image, not shot1.png";
    EXPECT_LT(red, 60);
    fs::remove(out / "clip.mp4");
    fs::remove(out / "clip.export.json");
  }
}

TEST(ImageInputs, AnImageThatDoesNotDecodeIsRefusedBeforeTheRender) {
  TempDir media;
  TempDir out;
  make_broken_png(media / "broken.png");
  testing::WrappedFfmpeg ffmpeg(media / "tools");
  ExportRequest request = one_scene(media / "broken.png", out / "clip.mp4");
  request.ffmpeg_path = ffmpeg.ffmpeg;
  auto result = render_export_worker(request);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().outermost(), "source image cannot be decoded: " + (media / "broken.png").string());
  EXPECT_EQ(ffmpeg.renders(), "") << "no render started";
  EXPECT_TRUE(testing::names(out.path()).empty());
}

TEST(ImageInputs, DecodeCheckCases) {
  TempDir media;
  make_solid_png(media / "ok.png", "green");
  testing::make_fullrange_jpeg(media / "ok.jpg");
  make_broken_png(media / "broken.png");
  testing::write_bytes(media / "short.png", testing::read_bytes(media / "ok.png").substr(0, 60));
  EXPECT_TRUE(check_image_decodes("ffmpeg", media / "ok.png"));
  EXPECT_TRUE(check_image_decodes("ffmpeg", media / "ok.jpg"));
  for (const char* bad : {"broken.png", "short.png"}) {
    auto r = check_image_decodes("ffmpeg", media / bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().outermost(), "source image cannot be decoded: " + (media / bad).string());
  }
  // A decoder that never ends is stopped at the time limit.
  auto hang = media / "ffmpeg";
  testing::make_executable(hang, "#!/bin/sh\nexec sleep 600\n");
  auto r = check_image_decodes(hang, media / "ok.png", std::chrono::milliseconds(200));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "source image cannot be decoded: " + (media / "ok.png").string());
}

}  // namespace
}  // namespace qv::render
