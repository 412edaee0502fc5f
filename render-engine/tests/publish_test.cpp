/*
 * Tests how a render's video and its export metadata are published under their final names, and
 * how leftovers of an interrupted publish are settled. check_output_target vets the destination,
 * sibling_temp_path names uuid-tagged temporaries, and publish_render_outputs moves the partial
 * pair over the final pair, calling a hook installed by set_publish_step_hook at numbered steps,
 * which the tests use to delete a partial or to end the process there. recover_interrupted_renders
 * must then leave the old or the new video with metadata that describes it, and remove only stale
 * temporaries of this output that no ActiveTemporary holds. Publishing is tried both with hard
 * links and with them refused.
 */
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

// A free name passes, an existing regular file passes only with overwrite, and a directory or a
// symbolic link is refused whatever overwrite says, the link even though it points at a regular
// file.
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
  // The name keeps everything before the last extension, adds ".partial-" and a version-4 uuid
  // (the fixed 4 and the 8, 9, a or b variant digit), then the extension, and two calls give
  // different names.
  EXPECT_TRUE(std::regex_match(p->string(), std::regex("/v/archive\\.tar\\.partial-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-"
                                                       "[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.mp4")))
      << p->string();
  EXPECT_NE(*p, *sibling_temp_path("/v/archive.tar.mp4", "partial"));
  // Neither "clip" nor ".mp4" has both a stem and an extension, and a lone 0xFF byte is not valid
  // UTF-8.
  EXPECT_EQ(sibling_temp_path("/v/clip", "partial").error().text(), "render output must have an extension");
  EXPECT_EQ(sibling_temp_path("/v/.mp4", "partial").error().text(), "render output must have an extension");
  EXPECT_EQ(sibling_temp_path("/v/\xFF.mp4", "backup").error().text(), "render output must have a UTF-8 file stem");
  EXPECT_EQ(with_extension("/v/clip.mp4", "export.json"), fs::path("/v/clip.export.json"));
}

// The first publish lands on an empty folder, the second over the pair it made; each time only the
// two final names remain, the partials gone.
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
// The file the hook unlinks when it reaches g_step and g_crash is false.
fs::path g_remove;
// When set, reaching g_step ends the process with status 0, which the parent reads as proof that
// the step was reached.
bool g_crash = false;
void step_hook(int step) {
  if (step != g_step) return;
  // _exit runs no destructors or atexit handlers, so neither the publisher nor the test gets to
  // clean up.
  if (g_crash) ::_exit(0);
  ::unlink(g_remove.c_str());
}

// Publishing where hard links work, and where they are refused (as on a FAT drive) and the
// previous video is moved aside instead.
class HardLinks {
 public:
  explicit HardLinks(bool available) {
    // The destructor unsets the variable in both modes, so one case's mode cannot leak into the
    // next.
    if (!available) ::setenv("QUORVANE_TEST_NO_HARD_LINKS", "1", 1);
  }
  ~HardLinks() { ::unsetenv("QUORVANE_TEST_NO_HARD_LINKS"); }
};

// The previous pair under the final names, the new one in partial files.
void write_previous_and_new_pairs(const TempDir& dir) {
  testing::write_bytes(dir / "clip.mp4", "video old");
  testing::write_bytes(dir / "clip.export.json", "describes video old");
  testing::write_bytes(dir / "clip.partial-1.mp4", "video new");
  testing::write_bytes(dir / "clip.partial-1.export.json", "describes video new");
}

TEST(Publish, AFailedRenameRestoresThePreviousPair) {
  // Step 3 precedes the video's rename, step 4 the metadata's: the partial each needs goes missing.
  for (bool links : {true, false}) {
    // Step 3's failure must carry the video prefix and step 4's the metadata prefix; in both, the
    // old pair must be in place afterwards with no backup left.
    for (auto [step, missing, message] :
         {std::tuple{3, "clip.partial-1.mp4", "publish validated video: "},
          std::tuple{4, "clip.partial-1.export.json", "publish validated export metadata: "}}) {
      SCOPED_TRACE(::testing::Message() << "step " << step << (links ? " with" : " without") << " hard links");
      HardLinks mode(links);
      TempDir dir;
      write_previous_and_new_pairs(dir);
      // The globals are set before the hook is installed, and the hook is removed straight after
      // the call, so later publishes run without it.
      g_step = step;
      g_remove = dir / missing;
      g_crash = false;
      set_publish_step_hook(step_hook);
      auto r = publish_render_outputs(dir / "clip.partial-1.mp4", dir / "clip.partial-1.export.json",
                                      dir / "clip.mp4", dir / "clip.export.json");
      set_publish_step_hook(nullptr);
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().text().starts_with(message)) << r.error().text();
      EXPECT_EQ(testing::read_bytes(dir / "clip.mp4"), "video old");
      EXPECT_EQ(testing::read_bytes(dir / "clip.export.json"), "describes video old");
      auto left = names(dir.path());  // no backup is left behind
      // Partials of this run are set aside; only the final pair may remain beside them.
      std::erase_if(left, [](const std::string& n) { return n.starts_with("clip.partial-1."); });
      EXPECT_EQ(left, (std::vector<std::string>{"clip.export.json", "clip.mp4"}));
    }
  }
}

TEST(Publish, AKillAtAnyStepLeavesThePreviousOrTheNewVideoWithMetadataThatDescribesIt) {
  // What the next render finds once it has settled the leftovers, by the step of the kill:
  // 1 nothing staged, 2 metadata staged, 3 video staged, 4 new video published, 5 new metadata
  // published, 6 between the removals of the backups.
  const std::tuple<int, std::string, std::string> cases[] = {
      {1, "video old", "describes video old"}, {2, "video old", "describes video old"},
      {3, "video old", "describes video old"}, {4, "video new", ""},
      {5, "video new", "describes video new"}, {6, "video new", "describes video new"},
  };
  for (bool links : {true, false}) {
    for (const auto& [step, video, metadata] : cases) {
      SCOPED_TRACE(::testing::Message() << "step " << step << (links ? " with" : " without") << " hard links");
      HardLinks mode(links);
      TempDir dir;
      write_previous_and_new_pairs(dir);
      // The publish runs in a forked child so the hook can end it outright while the parent
      // inspects the files; the child exits with 1 if the publish returns without the step being
      // reached.
      pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        g_step = step;
        g_crash = true;
        set_publish_step_hook(step_hook);
        (void)publish_render_outputs(dir / "clip.partial-1.mp4", dir / "clip.partial-1.export.json",
                                     dir / "clip.mp4", dir / "clip.export.json");
        ::_exit(1);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the step was never reached";

      // Recovery runs first, as the next render would; at step 4 the new video is out but its
      // metadata is not, so no metadata file is expected at all.
      recover_interrupted_renders(dir / "clip.mp4");
      EXPECT_EQ(testing::read_bytes(dir / "clip.mp4"), video);
      EXPECT_EQ(fs::exists(dir / "clip.export.json") ? testing::read_bytes(dir / "clip.export.json") : "", metadata);
      auto left = names(dir.path());
      // "clip.partial-1.*" are no uuid-named temporaries: only they may remain of the killed run.
      std::erase_if(left, [](const std::string& n) { return n.starts_with("clip.partial-1."); });
      const std::vector<std::string> final_names = metadata.empty()
                                                       ? std::vector<std::string>{"clip.mp4"}
                                                       : std::vector<std::string>{"clip.export.json", "clip.mp4"};
      EXPECT_EQ(left, final_names);

      // The next render publishes its pair over what is there.
      testing::write_bytes(dir / "clip.partial-2.mp4", "video next");
      testing::write_bytes(dir / "clip.partial-2.export.json", "describes video next");
      // Whatever recovery left, a following publish must still succeed and put its own metadata in
      // place.
      ASSERT_TRUE(publish_render_outputs(dir / "clip.partial-2.mp4", dir / "clip.partial-2.export.json",
                                         dir / "clip.mp4", dir / "clip.export.json"));
      EXPECT_EQ(testing::read_bytes(dir / "clip.export.json"), "describes video next");
    }
  }
}

TEST(InterruptedRenders, LeftoverBackupsAreSettled) {
  const std::string u = "0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0";
  // Cases tag both backups of a pair with u, or the video with u and the metadata with w so the
  // two no longer share a uuid.
  const std::string w = "1a2b3c4d-0000-4000-8000-000000000000";
  using Files = std::vector<std::pair<std::string, std::string>>;  // name, content ("@name": a hard link)
  struct Case {
    std::string what;
    Files before;
    Files after;
  };
  // Going by the expected results, a video backup with no clip.mp4 is renamed back, a metadata
  // backup returns only beside the video it was written with, metadata beside any other video is
  // removed, and backups whose final names exist are deleted.
  const Case cases[] = {
      {"a moved-aside pair comes back",
       {{"clip.backup-" + u + ".mp4", "video old"}, {"clip.export.json.backup-" + u, "meta old"}},
       {{"clip.export.json", "meta old"}, {"clip.mp4", "video old"}}},
      {"a video moved aside alone comes back; metadata that was not beside it then goes",
       {{"clip.backup-" + u + ".mp4", "video old"}, {"clip.export.json", "meta of a deleted video"}},
       {{"clip.mp4", "video old"}}},
      {"a hard-linked video still in place gets its metadata back",
       {{"clip.mp4", "video old"},
        {"clip.backup-" + u + ".mp4", "@clip.mp4"},
        {"clip.export.json.backup-" + u, "meta old"}},
       {{"clip.export.json", "meta old"}, {"clip.mp4", "video old"}}},
      {"metadata staged before its video: the video beside it is still the one it describes",
       {{"clip.mp4", "video old"}, {"clip.export.json.backup-" + u, "meta old"}},
       {{"clip.export.json", "meta old"}, {"clip.mp4", "video old"}}},
      {"a replaced video: its metadata backup does not describe the new one",
       {{"clip.mp4", "video new"},
        {"clip.backup-" + u + ".mp4", "video old"},
        {"clip.export.json.backup-" + u, "meta old"}},
       {{"clip.mp4", "video new"}}},
      {"backups whose final names are there go",
       {{"clip.mp4", "video new"}, {"clip.export.json", "meta new"}, {"clip.backup-" + u + ".mp4", "video old"},
        {"clip.export.json.backup-" + u, "meta old"}},
       {{"clip.export.json", "meta new"}, {"clip.mp4", "video new"}}},
      {"an older build's backups (a uuid each) over a replaced video",
       {{"clip.mp4", "video new"},
        {"clip.backup-" + u + ".mp4", "video old"},
        {"clip.export.json.backup-" + w, "meta old"}},
       {{"clip.mp4", "video new"}}},
      {"an older build's backups (a uuid each) of a video moved aside",
       {{"clip.backup-" + u + ".mp4", "video old"}, {"clip.export.json.backup-" + w, "meta old"}},
       {{"clip.mp4", "video old"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    for (const auto& [name, content] : c.before) {
      // A leading "@" hard-links to an earlier entry, so the file it names must be written before
      // it in the list.
      if (content.starts_with("@")) {
        fs::create_hard_link(dir / content.substr(1), dir / name);
      } else {
        testing::write_bytes(dir / name, content);
      }
    }
    recover_interrupted_renders(dir / "clip.mp4");
    Files after;
    for (const auto& name : names(dir.path())) after.emplace_back(name, testing::read_bytes(dir / name));
    EXPECT_EQ(after, c.after);
  }
}

// Stale files are the uuid-tagged partials and backups of clip.mp4; another stem, a tag that is
// not a uuid, an added suffix, another extension or another tag word keeps a file.
TEST(InterruptedRenders, OnlyTheKilledRendersOfThisOutputGo) {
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
  // A render running in this process: its partial and the backups of its publish stay.
  const std::string running = "1a2b3c4d-0000-4000-8000-000000000000";
  const std::vector<std::string> own = {"clip.partial-" + running + ".mp4", "clip.backup-" + running + ".mp4",
                                        "clip.export.json.backup-" + running};
  std::vector<fs::path> own_paths;
  for (const auto& n : own) {
    testing::write_bytes(dir / n, "x");
    own_paths.push_back(dir / n);
  }
  // While active exists, recovery keeps these paths even though their names match the stale
  // pattern.
  ActiveTemporary active(own_paths);
  recover_interrupted_renders(dir / "clip.mp4");
  std::vector<std::string> want = kept;
  want.insert(want.end(), own.begin(), own.end());
  // Sorted because names() lists in sorted order, as the other expected lists show.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names(dir.path()), want);
}

TEST(Publish, AFailedVideoRenameTouchesNothing) {
  TempDir dir;
  testing::write_bytes(dir / "clip.mp4", "video old");
  testing::write_bytes(dir / "clip.partial-1.export.json", "meta new");
  auto r = publish_render_outputs(dir / "clip.partial-1.mp4", dir / "clip.partial-1.export.json", dir / "clip.mp4",
                                  dir / "clip.export.json");
  // With the partial video absent, the failure comes before any file is touched: the old video
  // stays, no metadata is moved into place, and the partial metadata is left.
  ASSERT_FALSE(r);  // the partial video does not exist
  EXPECT_EQ(testing::read_bytes(dir / "clip.mp4"), "video old");
  EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"clip.mp4", "clip.partial-1.export.json"}));
}

}  // namespace
}  // namespace qv::render
