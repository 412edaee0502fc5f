// The PNG check of a generated image and its write through a temporary file and one rename.
#include "apps/desktop/openai_images/generated_image_file.h"

#include <gtest/gtest.h>

#include "tests/kit/scratch_folder.h"
#include "tests/kit/test_images.h"

namespace qv::images {
namespace {

namespace fs = std::filesystem;
using testkit::folder_names;
using testkit::read_bytes;

// A 1536x1024 image reports its size. Each of 23 bytes, a JPEG head, a first chunk other than IHDR
// and a zero height is refused with its own text.
TEST(CheckPngImage, SizeOrTheReason) {
  const std::string png = testkit::make_png(1536, 1024);
  auto size = check_png_image(png);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 1536u);
  EXPECT_EQ(size->height, 1024u);

  std::string zero_height = png;
  // Bytes 20–23 hold the height, so zeroing them gives height 0 while the width stays 1536.
  zero_height.replace(20, 4, std::string(4, '\0'));
  std::string no_ihdr = png;
  no_ihdr.replace(12, 4, "IDAT");
  const struct {
    std::string bytes;
    std::string_view want;
  } refused[] = {
      {png.substr(0, 23), kNotPng},
      {testkit::make_jpeg_head(), kNotPng},
      {no_ihdr, kNotPng},
      {zero_height, kPngZeroDimension},
  };
  for (const auto& c : refused) {
    auto checked = check_png_image(c.bytes);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().text(), c.want);
  }
}

// The bytes need not be a PNG, because write_generated_image does not check them. A second write
// without overwrite is refused and keeps the first content; with overwrite it replaces it, and
// only hero.png is left.
TEST(WriteGeneratedImage, WritesAndReplacesLeavingNoTemporary) {
  testkit::ScratchFolder dir;
  const fs::path target = dir.path() / "hero.png";
  ASSERT_TRUE(write_generated_image(target, "first", false));
  EXPECT_EQ(read_bytes(target), "first");

  auto refused = write_generated_image(target, "second", false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Generated image output already exists; approve overwrite to replace it");
  EXPECT_EQ(read_bytes(target), "first");

  ASSERT_TRUE(write_generated_image(target, "second", true));
  EXPECT_EQ(read_bytes(target), "second");
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"hero.png"});
}

}  // namespace
}  // namespace qv::images
