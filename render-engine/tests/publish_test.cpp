#include "render-engine/publish.h"

#include <gtest/gtest.h>

#include <regex>

#include "render-engine/tests/fixtures.h"

namespace qv::render {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

using testing::names;

TEST(OutputTarget, Cases) {
  TempDir dir;
  testing::write_bytes(dir / "clip.mp4", "old");
  fs::create_directory(dir / "folder.mp4");
  fs::create_symlink(dir / "clip.mp4", dir / "link.mp4");
  EXPECT_TRUE(check_output_target(dir / "free.mp4", false));
  EXPECT_TRUE(check_output_target(dir / "clip.mp4", true));
  EXPECT_EQ(check_output_target(dir / "clip.mp4", false).error().text(),
            "output already exists; set overwrite to true to replace it");
  for (bool overwrite : {false, true}) {
    EXPECT_EQ(check_output_target(dir / "folder.mp4", overwrite).error().text(), "output target must be a regular file");
    EXPECT_EQ(check_output_target(dir / "link.mp4", overwrite).error().text(), "output must not be a symbolic link");
  }
}

TEST(SiblingTempPath, Names) {
  auto p = sibling_temp_path("/v/archive.tar.mp4", "partial");
  ASSERT_TRUE(p);
  EXPECT_TRUE(std::regex_match(p->string(), std::regex("/v/archive\\.tar\\.partial-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-"
                                                       "[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.mp4")))
      << p->string();
  EXPECT_NE(*p, *sibling_temp_path("/v/archive.tar.mp4", "partial"));
  EXPECT_EQ(sibling_temp_path("/v/clip", "partial").error().text(), "render output must have an extension");
  EXPECT_EQ(sibling_temp_path("/v/.mp4", "partial").error().text(), "render output must have an extension");
  EXPECT_EQ(sibling_temp_path("/v/\xFF.mp4", "backup").error().text(), "render output must have a UTF-8 file stem");
  EXPECT_EQ(with_extension("/v/clip.mp4", "export.json"), fs::path("/v/clip.export.json"));
}

TEST(Publish, OverNothingAndOverAPreviousPair) {
  TempDir dir;
  testing::write_bytes(dir / "clip.partial-1.mp4", "video 1");
  testing::write_bytes(dir / "clip.partial-1.export.json", "meta 1");
  ASSERT_TRUE(publish_render_outputs(dir / "clip.partial-1.mp4", dir / "clip.partial-1.export.json", dir / "clip.mp4",
                                     dir / "clip.export.json"));
  EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"clip.export.json", "clip.mp4"}));

  testing::write_bytes(dir / "clip.partial-2.mp4", "video 2");
  testing::write_bytes(dir / "clip.partial-2.export.json", "meta 2");
  auto second = publish_render_outputs(dir / "clip.partial-2.mp4", dir / "clip.partial-2.export.json", dir / "clip.mp4",
                                       dir / "clip.export.json");
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"clip.export.json", "clip.mp4"}));
  EXPECT_EQ(testing::read_bytes(dir / "clip.mp4"), "video 2");
  EXPECT_EQ(testing::read_bytes(dir / "clip.export.json"), "meta 2");
}

TEST(Publish, AFailedLastRenameRestoresThePreviousPair) {
  TempDir dir;
  testing::write_bytes(dir / "clip.mp4", "video old");
  testing::write_bytes(dir / "clip.export.json", "meta old");
  testing::write_bytes(dir / "clip.partial-1.mp4", "video new");
  // The metadata partial is a folder while the final metadata is a file: its rename must fail.
  fs::create_directory(dir / "clip.partial-1.export.json");
  auto r = publish_render_outputs(dir / "clip.partial-1.mp4", dir / "clip.partial-1.export.json", dir / "clip.mp4",
                                  dir / "clip.export.json");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("publish validated export metadata: ")) << r.error().text();

  EXPECT_EQ(testing::read_bytes(dir / "clip.mp4"), "video old");
  EXPECT_EQ(testing::read_bytes(dir / "clip.export.json"), "meta old");
  EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"clip.export.json", "clip.mp4", "clip.partial-1.export.json"}));
}

TEST(Publish, AFailedVideoRenameTouchesNothing) {
  TempDir dir;
  testing::write_bytes(dir / "clip.mp4", "video old");
  testing::write_bytes(dir / "clip.partial-1.export.json", "meta new");
  auto r = publish_render_outputs(dir / "clip.partial-1.mp4", dir / "clip.partial-1.export.json", dir / "clip.mp4",
                                  dir / "clip.export.json");
  ASSERT_FALSE(r);  // the partial video does not exist
  EXPECT_EQ(testing::read_bytes(dir / "clip.mp4"), "video old");
  EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"clip.mp4", "clip.partial-1.export.json"}));
}

}  // namespace
}  // namespace qv::render
