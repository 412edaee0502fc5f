// The asset folder as a cache: stored images answer, finished downloads are recovered, anything
// unsafe or of the wrong format is refused, and a taken name is never overwritten.
#include "apps/desktop/runware_media/runware_assets.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/kit/scratch_folder.h"
#include "tests/kit/test_images.h"

namespace qv::runware {
namespace {

namespace fs = std::filesystem;
using testkit::folder_names;
using testkit::read_bytes;

// Episode ep-1, revision rev-1, asset hero, a 1344 × 768 image and the minimum accepted budget of
// 2 cents.
bridge::RunwareImageRequest request() { return {"ep-1", "rev-1", "hero", "A stick figure waves hello", 1344, 768, 2}; }

// Returns empty text when the lookup succeeds, whether or not it found an image; otherwise it
// returns the error's text.
std::string lookup_error(const fs::path& folder) {
  auto found = find_cached_runware_asset(folder, request());
  return found ? "" : found.error().text();
}

TEST(RunwareAssets, FolderAndNames) {
  EXPECT_EQ(asset_folder("/data", request()), fs::path("/data/productions/ep-1/assets/rev-1"));
  EXPECT_EQ(final_image_path("/f", "hero", "webp"), fs::path("/f/hero.webp"));
  // The pending name is hidden by a leading dot and keeps the format's extension before
  // ".pending".
  EXPECT_EQ(pending_image_path("/f", "hero", "jpg"), fs::path("/f/.hero.jpg.pending"));
}

TEST(RunwareAssets, StoredImageIsAnsweredAsCached) {
  testkit::ScratchFolder dir;
  // An empty folder is not an error: the lookup answers nothing.
  EXPECT_EQ(find_cached_runware_asset(dir.path(), request()).value(), std::nullopt);
  dir.write("hero.jpg", testkit::make_jpeg_head());
  auto found = find_cached_runware_asset(dir.path(), request());
  ASSERT_TRUE(found && *found);
  // A stored image is answered with the request's own 1344 × 768, a requestId of "cached:" plus
  // the asset name, a cost of 0, no overrun and cached set.
  const bridge::RunwareImageResult want{dir.path() / "hero.jpg", 1344, 768, "runware", "runware:100@1", "cached:hero",
                                        0, false, true};
  EXPECT_EQ(**found, want);
}

TEST(RunwareAssets, PendingDownloadOfTheSameFormatIsRenamedIntoPlace) {
  testkit::ScratchFolder dir;
  const std::string png = testkit::make_png(1344, 768);
  // A whole PNG under the pending name, and its bytes match the .png in that name.
  dir.write(".hero.png.pending", png);
  auto found = find_cached_runware_asset(dir.path(), request());
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->output_path, dir.path() / "hero.png");
  EXPECT_EQ(read_bytes(dir.path() / "hero.png"), png);
  // After the rename only the final name is left; the pending file is gone.
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"hero.png"});
}

TEST(RunwareAssets, PendingFileOfAnotherFormatIsLeftAlone) {
  testkit::ScratchFolder dir;
  // JPEG bytes under a .png pending name are neither recovered nor removed, and the lookup answers
  // nothing.
  dir.write(".hero.png.pending", testkit::make_jpeg_head());
  EXPECT_EQ(find_cached_runware_asset(dir.path(), request()).value(), std::nullopt);
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{".hero.png.pending"});
}

TEST(RunwareAssets, UnsafeOrWrongStoredFilesAreRefused) {
  const struct {
    const char* name;
    std::function<void(const testkit::ScratchFolder&)> make;
    std::string_view want;
  } cases[] = {
      {"JPEG data under .png", [](auto& d) { d.write("hero.png", testkit::make_jpeg_head()); },
       "A cached Runware asset failed validation"},
      {"empty webp", [](auto& d) { d.write("hero.webp", ""); }, "A cached Runware asset is not a safe regular file"},
      {"folder", [](auto& d) { fs::create_directory(d.path() / "hero.png"); },
       "A cached Runware asset is not a safe regular file"},
      {"link to a PNG", [](auto& d) { fs::create_symlink(d.write("elsewhere.png", testkit::make_png(4, 4)), d.path() / "hero.png"); },
       "A cached Runware asset is not a safe regular file"},
      {"GIF under .jpg", [](auto& d) { d.write("hero.jpg", testkit::make_gif_head()); },
       "Runware returned an unsupported image format"},
  };
  // Covers bytes that do not match the extension, an empty file, a directory, a symlink even to a
  // valid PNG, and a GIF. Each case expects its own message.
  for (const auto& c : cases) {
    // Each case gets a fresh folder, so one case's file cannot affect the next.
    testkit::ScratchFolder dir;
    c.make(dir);
    EXPECT_EQ(lookup_error(dir.path()), c.want) << c.name;
  }
}

TEST(RunwareAssets, StoreWritesThroughThePendingNameAndNeverOverwrites) {
  testkit::ScratchFolder dir;
  const std::string png = testkit::make_png(8, 8);
  auto stored = store_runware_image(dir.path(), "hero", "png", png);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, dir.path() / "hero.png");
  EXPECT_EQ(read_bytes(*stored), png);
  // Only the final name remains, so the pending file the store wrote through was renamed rather
  // than copied.
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"hero.png"});

  // A second store under a taken name fails and leaves the first image's bytes untouched.
  auto again = store_runware_image(dir.path(), "hero", "png", "other");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "A generated asset with this name already exists");
  EXPECT_EQ(read_bytes(*stored), png);
}

}  // namespace
}  // namespace qv::runware

namespace qv::runware {
namespace {

// Where each format says the image ends: a download cut off before it is not whole.
TEST(RunwareAssets, WholeImagesEndWhereTheirFormatSays) {
  const std::string png = testkit::make_png(64, 64);
  // The RIFF size field at bytes 4 to 7 is written little-endian as the total size minus the
  // 8-byte header: 36 bytes give 28.
  std::string webp = "RIFF" + std::string(4, '\0') + "WEBPVP8 " + std::string(20, '\x01');
  const uint32_t riff = static_cast<uint32_t>(webp.size() - 8);
  for (int i = 0; i < 4; ++i) webp[4 + i] = static_cast<char>((riff >> (8 * i)) & 0xFF);
  // The JPEG ends with its two-byte end marker, and the cut-off case drops exactly those two
  // bytes.
  const std::string jpeg = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(40, '\x10') + std::string("\xFF\xD9", 2);
  const struct {
    const char* name;
    std::string bytes;
    std::string_view extension;
    bool whole;
  } cases[] = {
      {"PNG", png, "png", true},
      {"PNG cut off", png.substr(0, png.size() - 1), "png", false},
      {"JPEG", jpeg, "jpg", true},
      {"JPEG cut off", jpeg.substr(0, jpeg.size() - 2), "jpg", false},
      {"WebP", webp, "webp", true},
      {"WebP cut off", webp.substr(0, webp.size() - 3), "webp", false},
      {"empty", "", "png", false},
  };
  // A PNG one byte short, a JPEG without its end marker, a WebP three bytes shorter than its RIFF
  // size, and an empty input are all not whole.
  for (const auto& c : cases) EXPECT_EQ(is_whole_image(c.bytes, c.extension), c.whole) << c.name;
}

}  // namespace
}  // namespace qv::runware
