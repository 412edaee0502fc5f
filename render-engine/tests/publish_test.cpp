#include "render-engine/publish.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <tuple>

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

// The step hook of the publishing tests: at `g_step`, removes `g_remove` or ends the process at
// once as a kill -9 would (no destructor, no rollback).
int g_step = 0;
fs::path g_remove;
bool g_crash = false;
void step_hook(int step) {
  if (step != g_step) return;
  if (g_crash) ::_exit(0);
  ::unlink(g_remove.c_str());
}

TEST(Publish, AFailedRenameRestoresThePreviousPair) {
  // Step 4 precedes the video's rename, step 5 the metadata's: the partial each needs goes missing.
  for (auto [step, missing, message] : {std::tuple{4, "clip.partial-1.mp4", "publish validated video: "},
                                        std::tuple{5, "clip.partial-1.export.json", "publish validated export metadata: "}}) {
    SCOPED_TRACE(step);
    TempDir dir;
    testing::write_bytes(dir / "clip.mp4", "video old");
    testing::write_bytes(dir / "clip.export.json", "meta old");
    testing::write_bytes(dir / "clip.partial-1.mp4", "video new");
    testing::write_bytes(dir / "clip.partial-1.export.json", "meta new");
    g_step = step;
    g_remove = dir / missing;
    g_crash = false;
    set_publish_step_hook(step_hook);
    auto r = publish_render_outputs(dir / "clip.partial-1.mp4", dir / "clip.partial-1.export.json", dir / "clip.mp4",
                                    dir / "clip.export.json");
    set_publish_step_hook(nullptr);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with(message)) << r.error().text();
    EXPECT_EQ(testing::read_bytes(dir / "clip.mp4"), "video old");
    EXPECT_EQ(testing::read_bytes(dir / "clip.export.json"), "meta old");
    auto left = names(dir.path());  // no backup is left behind
    std::erase_if(left, [](const std::string& n) { return n.starts_with("clip.partial-1."); });
    EXPECT_EQ(left, (std::vector<std::string>{"clip.export.json", "clip.mp4"}));
  }
}

TEST(Publish, AKillAtAnyStepNeverLeavesMetadataBesideAVideoItDoesNotDescribe) {
  for (int step = 1; step <= 6; ++step) {
    SCOPED_TRACE(step);
    TempDir dir;
    testing::write_bytes(dir / "clip.mp4", "video old");
    testing::write_bytes(dir / "clip.export.json", "describes video old");
    testing::write_bytes(dir / "clip.partial-1.mp4", "video new");
    testing::write_bytes(dir / "clip.partial-1.export.json", "describes video new");
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      g_step = step;
      g_crash = true;
      set_publish_step_hook(step_hook);
      (void)publish_render_outputs(dir / "clip.partial-1.mp4", dir / "clip.partial-1.export.json", dir / "clip.mp4",
                                   dir / "clip.export.json");
      ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the step was never reached";
    // Metadata, where there is any, describes the video beside it.
    if (fs::exists(dir / "clip.export.json")) {
      ASSERT_TRUE(fs::exists(dir / "clip.mp4"));
      EXPECT_EQ(testing::read_bytes(dir / "clip.export.json"), "describes " + testing::read_bytes(dir / "clip.mp4"));
    }
    // The next render of the same name clears what the killed one left and publishes its pair.
    remove_stale_render_temporaries(dir / "clip.mp4");
    testing::write_bytes(dir / "clip.partial-2.mp4", "video next");
    testing::write_bytes(dir / "clip.partial-2.export.json", "describes video next");
    ASSERT_TRUE(publish_render_outputs(dir / "clip.partial-2.mp4", dir / "clip.partial-2.export.json",
                                       dir / "clip.mp4", dir / "clip.export.json"));
    auto left = names(dir.path());
    // "clip.partial-1.*" are no uuid-named temporaries: only they may remain of the killed run.
    std::erase_if(left, [](const std::string& n) { return n.starts_with("clip.partial-1."); });
    EXPECT_EQ(left, (std::vector<std::string>{"clip.export.json", "clip.mp4"}));
  }
}

TEST(StaleRenderTemporaries, OnlyTheKilledRendersOfThisOutputGo) {
  TempDir dir;
  const std::string id = "0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0";
  const std::vector<std::string> stale = {"clip.partial-" + id + ".mp4", "clip.partial-" + id + ".export.json",
                                          "clip.backup-" + id + ".mp4", "clip.export.json.backup-" + id};
  const std::vector<std::string> kept = {"clip.mp4",
                                         "clip.export.json",
                                         "other.partial-" + id + ".mp4",
                                         "clip.partial-notauuid.mp4",
                                         "clip.partial-" + id + ".mp4.keep",
                                         "clip.partial-" + id + ".mov",
                                         "clip.running-" + id + ".mp4"};
  for (const auto& n : stale) testing::write_bytes(dir / n, "x");
  for (const auto& n : kept) testing::write_bytes(dir / n, "x");
  const std::string running = "clip.partial-1a2b3c4d-0000-4000-8000-000000000000.mp4";
  testing::write_bytes(dir / running, "x");
  ActiveTemporary active({dir / running});
  remove_stale_render_temporaries(dir / "clip.mp4");
  std::vector<std::string> want = kept;
  want.push_back(running);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names(dir.path()), want);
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
