// Decode checks of many stills: several per FFmpeg run, side by side, the first broken one named,
// and a pass remembered only while the file is the very same.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "render-engine/image_decode.h"
#include "render-engine/tests/fixtures.h"

namespace qv::render {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// The real FFmpeg, counting its runs (one line each in its log).
struct CountingFfmpeg {
  fs::path ffmpeg;
  fs::path log;
  explicit CountingFfmpeg(const fs::path& dir) {
    fs::create_directories(dir);
    ffmpeg = dir / "ffmpeg";
    log = dir / "runs.log";
    testing::make_executable(ffmpeg, "#!/bin/sh\necho run >> '" + log.string() + "'\nexec ffmpeg \"$@\"\n");
  }
  size_t runs() const {
    std::string text = testing::read_bytes(log);
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  }
  void forget() const { fs::remove(log); }
};

std::vector<ValidatedAsset> assets_of(const std::vector<fs::path>& paths) {
  std::vector<ValidatedAsset> out;
  for (const auto& p : paths) {
    auto a = validate_source_asset(p);
    EXPECT_TRUE(a) << a.error().text();
    if (a) out.push_back(*a);
  }
  return out;
}

// A PNG signature over bytes that are no PNG, as long as `size`.
std::string broken_png(size_t size) {
  std::string bytes = "\x89PNG\r\n\x1a\n";
  for (size_t i = bytes.size(); i < size; ++i) bytes.push_back(static_cast<char>((i * 7919 + 13) % 251));
  return bytes;
}

TEST(DecodeChecks, ManyStillsTakeFewRunsAndTheFirstBrokenOneIsNamed) {
  TempDir media;
  testing::make_png(media / "still.png", 48, 32);
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  std::vector<fs::path> paths;
  for (size_t i = 0; i < 2 * cores + 3; ++i) {
    paths.push_back(media / ("scene" + std::to_string(i) + ".png"));
    fs::copy_file(media / "still.png", paths.back());
  }
  CountingFfmpeg counting(media / "tools-1");
  ASSERT_TRUE(check_images_decode(counting.ffmpeg, assets_of(paths)));
  EXPECT_LE(counting.runs(), cores) << "several stills per run";

  // Two broken stills, checked by an FFmpeg that has seen none of them: the earlier one is named.
  const size_t size = fs::file_size(paths[0]);
  testing::write_bytes(paths[9], broken_png(size));
  testing::write_bytes(paths[5], broken_png(size));
  CountingFfmpeg fresh(media / "tools-2");
  auto r = check_images_decode(fresh.ffmpeg, assets_of(paths));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(), "source image cannot be decoded: " + paths[5].string());
}

TEST(DecodeChecks, APassCountsOnlyForTheVerySameFile) {
  TempDir media;
  testing::make_png(media / "a.png", 48, 32);
  fs::copy_file(media / "a.png", media / "b.png");
  CountingFfmpeg counting(media / "tools");
  const std::vector<fs::path> paths = {media / "a.png", media / "b.png"};
  ASSERT_TRUE(check_images_decode(counting.ffmpeg, assets_of(paths)));
  EXPECT_GE(counting.runs(), 1u);
  counting.forget();
  ASSERT_TRUE(check_images_decode(counting.ffmpeg, assets_of(paths)));
  EXPECT_EQ(counting.runs(), 0u) << "unchanged stills are not decoded again";

  // The same size and modification time over other bytes: still checked again, and refused.
  struct stat before {};
  ASSERT_EQ(::stat((media / "a.png").c_str(), &before), 0);
  testing::write_bytes(media / "a.png", broken_png(static_cast<size_t>(before.st_size)));
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, (media / "a.png").c_str(), times, 0), 0);
  auto r = check_images_decode(counting.ffmpeg, assets_of(paths));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(), "source image cannot be decoded: " + (media / "a.png").string());

  // A good still put in place of the broken one under the same name is checked and passes.
  testing::make_png(media / "c.png", 48, 32);
  fs::rename(media / "c.png", media / "a.png");
  counting.forget();
  ASSERT_TRUE(check_images_decode(counting.ffmpeg, assets_of(paths)));
  EXPECT_EQ(counting.runs(), 1u) << "only the replaced still";
}

}  // namespace
}  // namespace qv::render
