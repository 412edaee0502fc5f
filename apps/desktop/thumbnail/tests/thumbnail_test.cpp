/*
 * Tests for episode thumbnails, run against real FFmpeg inside temporary folders. Studio holds a
 * data folder that stands in for the app data directory and a media folder of byte-identical
 * 320x240 PNG sources. The tests cover first renders and checkpoint reuse, re-rendering when the
 * format changes or the PNG is damaged, and removal of leftover temporaries. They also check each
 * validation and verification message, the exact FFmpeg argument list, a failing fake FFmpeg, and
 * a data folder that cannot be created.
 */
#include "apps/desktop/thumbnail/thumbnail.h"

#include <gtest/gtest.h>

#include "render-engine/tests/fixtures.h"

namespace qv::thumbnail {
namespace {

using render::testing::TempDir;
namespace fs = std::filesystem;
namespace t = render::testing;

// Fixture for the tests; data and media are separate temporary folders, and image(i) names
// scene<i>.png under media.
struct Studio {
  TempDir data;
  TempDir media;
  fs::path image(int i) const { return media / ("scene" + std::to_string(i) + ".png"); }
  explicit Studio(int images) {
    t::make_png(image(0), 320, 240);
    const std::string bytes = t::read_bytes(image(0));
    // Every source after the first is a byte copy of scene0.png, so whichever source is chosen as
    // the middle renders the same picture.
    for (int i = 1; i < images; ++i) t::write_bytes(image(i), bytes);
  }
  // The request lists scene0 through scene<count-1> for episode ep-1 at revision rev-1; the
  // trailing nullopt is the FFmpeg path that FfmpegFailureLeavesNoTemporary later sets.
  ThumbnailRequest request(int count, std::string ratio = "16:9") const {
    ThumbnailRequest r{"ep-1", "rev-1", {}, std::move(ratio), std::nullopt};
    for (int i = 0; i < count; ++i) r.source_paths.push_back(image(i));
    return r;
  }
  // Matches the checkpoint folder that render_episode_thumbnail builds:
  // data/productions/<episode>/thumbnail/<revision>.
  fs::path folder() const { return data.path() / "productions" / "ep-1" / "thumbnail" / "rev-1"; }
};

TEST(Thumbnail, RendersCachesAndFollowsTheFormat) {
  Studio studio(100);
  auto first = render_episode_thumbnail(studio.data.path(), studio.request(3));
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_FALSE(first->cached);
  EXPECT_EQ(first->width, 1280u);
  EXPECT_EQ(first->height, 720u);
  EXPECT_EQ(first->output_path, studio.folder() / "episode-thumbnail.png");
  // With 3 sources the chosen index is 3 / 2 = 1, so scene1.png is reported.
  EXPECT_EQ(first->source_path, studio.image(1));
  EXPECT_EQ(first->bytes_written, fs::file_size(first->output_path));
  EXPECT_TRUE(verify_thumbnail_png("ffmpeg", first->output_path, 1280, 720));

  // Repeats are answered from the checkpoint, naming the middle source of the new request.
  const std::pair<int, int> middles[] = {{1, 0}, {2, 1}, {3, 1}, {4, 2}, {100, 50}};
  // Each pair is (count, count / 2); for example, 4 sources give index 2. The checkpoint is reused
  // whatever the source list is, because only the revision folder and the format size decide
  // reuse.
  for (auto [count, index] : middles) {
    SCOPED_TRACE(count);
    auto again = render_episode_thumbnail(studio.data.path(), studio.request(count));
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_TRUE(again->cached);
    EXPECT_EQ(again->source_path, studio.image(index));
  }

  // Another format under the same revision renders again at its own size.
  auto vertical = render_episode_thumbnail(studio.data.path(), studio.request(3, "9:16"));
  ASSERT_TRUE(vertical) << vertical.error().text();
  // Not cached: both formats share one file name in the folder, and the 1280x720 checkpoint fails
  // the 720x1280 dimension check, so it is removed and replaced.
  EXPECT_FALSE(vertical->cached);
  EXPECT_EQ(vertical->width, 720u);
  EXPECT_EQ(vertical->height, 1280u);
  EXPECT_TRUE(verify_thumbnail_png("ffmpeg", vertical->output_path, 720, 1280));

  // A damaged final PNG (header intact, body cut) is rendered again; a leftover temporary goes.
  std::string bytes = t::read_bytes(vertical->output_path);
  // Keeping 40 bytes leaves the signature, IHDR type and dimensions intact and passes the 33-byte
  // minimum, so only the FFmpeg decode step can reject this file.
  t::write_bytes(vertical->output_path, bytes.substr(0, 40));
  // The fixed legacy temporary name is removed on every uncached render, whatever it contains.
  t::write_bytes(studio.folder() / "episode-thumbnail.tmp.png", "stale");
  auto repaired = render_episode_thumbnail(studio.data.path(), studio.request(3, "9:16"));
  ASSERT_TRUE(repaired) << repaired.error().text();
  EXPECT_FALSE(repaired->cached);
  EXPECT_TRUE(verify_thumbnail_png("ffmpeg", repaired->output_path, 720, 1280));
  EXPECT_FALSE(fs::exists(studio.folder() / "episode-thumbnail.tmp.png"));
  // After the rename, the uuid temporary is gone, so the folder should hold only
  // episode-thumbnail.png.
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(studio.folder())) ++files;
  EXPECT_EQ(files, 1u);
}

// Each case breaks one field of an otherwise valid request and expects the exact message of the
// first check that fails.
TEST(Thumbnail, RequestChecks) {
  Studio studio(1);
  struct Case {
    const char* what;
    ThumbnailRequest request;
    std::string expected;
  };
  auto base = studio.request(1);
  // Copies base and applies the change, so the cases never affect each other or base.
  auto with = [&](auto change) {
    ThumbnailRequest r = base;
    change(r);
    return r;
  };
  const Case cases[] = {
      {"underscore id", with([](auto& r) { r.episode_id = "ep_1"; }), "Episode id is not valid"},
      {"empty id", with([](auto& r) { r.episode_id = ""; }), "Episode id is not valid"},
      {"129 id", with([](auto& r) { r.episode_id = std::string(129, 'a'); }), "Episode id is not valid"},
      {"revision space", with([](auto& r) { r.source_revision = "rev 1"; }), "Thumbnail source revision is not valid"},
      {"no sources", with([](auto& r) { r.source_paths.clear(); }),
       "Thumbnail requires between 1 and 100 episode image assets"},
      {"101 sources", with([](auto& r) { r.source_paths.assign(101, r.source_paths[0]); }),
       "Thumbnail requires between 1 and 100 episode image assets"},
      {"4:3", with([](auto& r) { r.aspect_ratio = "4:3"; }), "Thumbnail aspect ratio is not supported"},
      {"16 : 9", with([](auto& r) { r.aspect_ratio = "16 :9"; }), "Thumbnail aspect ratio is not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = validate_thumbnail_request(c.request);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.expected);
  }
  // 128 characters pass while 129 fail, so the length bound is inclusive at 128.
  EXPECT_TRUE(validate_thumbnail_request(with([](auto& r) { r.episode_id = std::string(128, 'a'); })));

  // A WAV anywhere among the sources fails after every source was validated.
  t::make_wav(studio.media / "voice.wav", 0.5);
  // The WAV sits at index 1, which is also the middle source, but the kind check runs only after
  // every path has been validated.
  auto wav = with([&](auto& r) { r.source_paths = {studio.image(0), studio.media / "voice.wav", studio.image(0)}; });
  auto refused = render_episode_thumbnail(studio.data.path(), wav);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Thumbnail sources must be PNG, JPEG, or WebP images");
}

// Pins the full FFmpeg argument vector, including the filter chain filled in with width and
// height.
TEST(Thumbnail, Arguments) {
  auto args = build_thumbnail_args("/m/a.png", "/d/t.png", 1280, 720);
  const std::vector<std::string> expected = {
      "-hide_banner", "-loglevel", "error", "-xerror", "-nostdin", "-y", "-f", "image2", "-pattern_type", "none",
      "-i", "/m/a.png", "-vf",
      "scale=1280:720:force_original_aspect_ratio=increase:flags=lanczos,crop=1280:720,setsar=1,"
      "eq=contrast=1.03:saturation=1.05,format=rgba",
      "-frames:v", "1", "-update", "1", "/d/t.png"};
  EXPECT_EQ(args, expected);
  // Index 13 is the -vf value, and for the vertical format width and height appear swapped in
  // scale=.
  EXPECT_EQ(build_thumbnail_args("/m/a.png", "/d/t.png", 720, 1280)[13].substr(0, 32), "scale=720:1280:force_original_as");
}

TEST(Thumbnail, FfmpegFailureLeavesNoTemporary) {
  Studio studio(1);
  TempDir tools;
  auto fake = tools / "ffmpeg";
  // The fake answers -version with a version line, hands any call whose last argument is "-" to
  // the real ffmpeg so decode checks still pass, and fails every other call with a padded message
  // on stderr.
  t::make_executable(fake,
                     "#!/bin/sh\nif [ \"$1\" = -version ]; then echo 'ffmpeg version fake'; exit 0; fi\n"
                     "for last; do :; done\nif [ \"$last\" = - ]; then exec ffmpeg \"$@\"; fi\n"  // decode checks
                     "echo '  scale: out of memory  ' >&2\nexit 1\n");
  auto request = studio.request(1);
  request.ffmpeg_path = fake;
  auto r = render_episode_thumbnail(studio.data.path(), request);
  ASSERT_FALSE(r);
  // The spaces around the stderr text are gone in the message, so the diagnostics are trimmed
  // before being reported.
  EXPECT_EQ(r.error().text(), "Thumbnail render failed: scale: out of memory");
  // The checkpoint folder was created, but the failed temporary was unlinked, leaving it empty.
  EXPECT_TRUE(fs::is_empty(studio.folder()));
}

// Shows that -pattern_type none makes FFmpeg read the literal name "shot%d.png" rather than treat
// it as a sequence that would find the red shot1.png.
TEST(Thumbnail, TheNamedImageItselfAndNothingStale) {
  Studio studio(1);
  // "shot%d.png" beside a different "shot1.png": the thumbnail is made of the one named.
  auto solid = [&](const std::string& name, const std::string& color) {
    t::ffmpeg_make({"-f", "lavfi", "-i", "color=c=" + color + ":s=64x64", "-frames:v", "1", "-update", "1",
                    (studio.media / "plain.png").string()});
    fs::rename(studio.media / "plain.png", studio.media / name);
  };
  solid("shot1.png", "red");
  solid("shot%d.png", "blue");
  fs::create_directories(studio.folder());
  // The stale name has the 8-4-4-4-12 lowercase hex form, so it is deleted; "tmp-mine" does not
  // match the form and stays.
  const std::string stale = "episode-thumbnail.tmp-0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0.png";
  t::write_bytes(studio.folder() / stale, "left by a killed render");
  t::write_bytes(studio.folder() / "episode-thumbnail.tmp-mine.png", "not of that form");
  auto request = studio.request(1);
  request.source_paths = {studio.media / "shot%d.png"};
  auto r = render_episode_thumbnail(studio.data.path(), request);
  ASSERT_TRUE(r) << r.error().text();
  auto pixel = process::run_capture("ffmpeg", {"-hide_banner", "-loglevel", "error", "-f", "image2", "-pattern_type",
                                               "none", "-i", r->output_path.string(), "-vf", "scale=1:1", "-pix_fmt",
                                               "rgb24", "-f", "rawvideo", "-"});
  // Scaling to 1x1 rgb24 yields three bytes, R, G and B; low red and high blue show that the blue
  // image was used.
  ASSERT_TRUE(pixel && pixel->out.size() == 3);
  EXPECT_LT(static_cast<unsigned char>(pixel->out[0]), 60);
  EXPECT_GT(static_cast<unsigned char>(pixel->out[2]), 200);
  EXPECT_EQ(t::names(studio.folder()),
            (std::vector<std::string>{"episode-thumbnail.png", "episode-thumbnail.tmp-mine.png"}));

  // An image that does not decode is refused by name before the render.
  std::string broken = "\x89PNG\r\n\x1a\n" + std::string(5000, 'z');
  t::write_bytes(studio.media / "broken.png", broken);
  // A new revision means a new folder with no checkpoint, so the decode check on the source is
  // reached.
  request.source_revision = "rev-2";
  request.source_paths = {studio.media / "broken.png"};
  auto refused = render_episode_thumbnail(studio.data.path(), request);
  ASSERT_FALSE(refused);
  // outermost() is the outer context text, which names the offending path.
  EXPECT_EQ(refused.error().outermost(), "source image cannot be decoded: " + (studio.media / "broken.png").string());
}

TEST(Thumbnail, VerificationTexts) {
  TempDir dir;
  // stat fails with ENOENT, and its system text follows the context.
  auto missing = verify_thumbnail_png("ffmpeg", dir / "none.png", 1280, 720);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "Thumbnail checkpoint is missing: No such file or directory");
  // 32 bytes is one short of the 33-byte minimum, which is the signature plus a full IHDR chunk.
  t::write_bytes(dir / "short.png", std::string(32, 'x'));
  EXPECT_EQ(verify_thumbnail_png("ffmpeg", dir / "short.png", 1, 1).error().text(),
            "Thumbnail checkpoint is not a complete PNG");
  // 40 bytes pass the size check but fail the signature comparison.
  t::write_bytes(dir / "text.png", std::string(40, 'x'));
  EXPECT_EQ(verify_thumbnail_png("ffmpeg", dir / "text.png", 1, 1).error().text(), "Thumbnail checkpoint is not a PNG");
  t::make_png(dir / "small.png", 64, 48);
  EXPECT_EQ(verify_thumbnail_png("ffmpeg", dir / "small.png", 1280, 720).error().text(),
            "Thumbnail checkpoint dimensions do not match the episode format");
  // The same file passes when the expected size is its own, 64x48.
  EXPECT_TRUE(verify_thumbnail_png("ffmpeg", dir / "small.png", 64, 48));
}

}  // namespace
}  // namespace qv::thumbnail

namespace qv::thumbnail {
namespace {

// The data path is a regular file, so creating productions/... beneath it fails, and the context
// message is returned.
TEST(Thumbnail, AnUnwritableDataFolder) {
  Studio studio(1);
  t::write_bytes(studio.data / "file", "not a folder");
  auto r = render_episode_thumbnail(studio.data / "file", studio.request(1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(), "Could not create thumbnail checkpoint directory");
}

}  // namespace
}  // namespace qv::thumbnail
