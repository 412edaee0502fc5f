/*
 * Tests for the project commands, which save, load and list projects in the library file and back
 * up payloads they replace. Saves take a FakeClock so backup timestamps are predictable. The tests
 * check results with raw SQL through rows and alter stored rows with exec to simulate faults. A
 * backup is written only when the stored payload being replaced is readable text, and in the same
 * transaction as the update, so a failed update leaves no backup. Argument checks run before the
 * library is opened, and failed opens leave no descriptor behind.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "apps/desktop/core/clock.h"
#include "desktop-core/library_commands.h"
#include "desktop-core/project_store.h"
#include "desktop-core/tests/library_fixture.h"

namespace qv::library {
namespace {

using testing::compact;
using testing::json;

// Builds a version-1 project whose payload is parsed from JSON text. updated_at is an opaque
// string the store keeps as sent.
ProjectInput project(std::string id, std::string payload, std::string updated_at = "2026-12-17T01:00:00.000Z",
                     std::string name = "My project") {
  return ProjectInput{std::move(id), std::move(name), 1, json(payload), std::move(updated_at)};
}

class ProjectStoreTest : public testing::LibraryTest {
 protected:
  // 2027-01-15T08:00:00.250Z
  FakeClock clock{SystemTime{std::chrono::milliseconds(1'799'999'999'750)}};
};

TEST_F(ProjectStoreTest, FirstSaveStoresTheProjectAndAnswersTheLibraryPath) {
  auto saved = save_project(app, project("p1", R"({"b":1,"a":1e2})"), clock);
  ASSERT_TRUE(saved.has_value()) << saved.error().text();
  // A successful save answers the full database path, not a message.
  EXPECT_EQ(*saved, db_file().native());
  EXPECT_EQ(rows("SELECT id,name,schema_version,payload,updated_at FROM projects"),
            std::vector<std::string>{R"(p1|My project|1|{"a":100.0,"b":1}|2026-12-17T01:00:00.000Z)"});
  // A first save writes no backup, because there is no previous payload.
  EXPECT_TRUE(rows("SELECT * FROM project_backups").empty());
  // The connection of the call is closed when it answers.
  EXPECT_EQ(testing::open_descriptors_on(db_file()), 0);
}

TEST_F(ProjectStoreTest, EveryLaterSaveBacksUpThePayloadItReplaces) {
  ASSERT_TRUE(save_project(app, project("p1", R"({"v":1})", "t1", "First"), clock).has_value());
  ASSERT_TRUE(save_project(app, project("p1", R"({"v":2})", "t2", "Second"), clock).has_value());
  // The backup holds the replaced payload {"v":1} under id 1. Its created_at comes from the clock
  // in +00:00 offset form, while updated_at is copied from the input.
  EXPECT_EQ(rows("SELECT id,project_id,payload,created_at FROM project_backups"),
            std::vector<std::string>{R"(1|p1|{"v":1}|2027-01-15T07:59:59.750+00:00)"});
  EXPECT_EQ(rows("SELECT name,payload,updated_at FROM projects"), std::vector<std::string>{R"(Second|{"v":2}|t2)"});

  // An unchanged save still adds a backup; backups are numbered in insertion order.
  clock.advance(std::chrono::seconds(1));
  // This save repeats the stored content exactly, yet a backup is still written.
  ASSERT_TRUE(save_project(app, project("p1", R"({"v":2})", "t2", "Second"), clock).has_value());
  EXPECT_EQ(rows("SELECT id,payload,created_at FROM project_backups ORDER BY id"),
            (std::vector<std::string>{R"(1|{"v":1}|2027-01-15T07:59:59.750+00:00)",
                                      R"(2|{"v":2}|2027-01-15T08:00:00.750+00:00)"}));
}

TEST_F(ProjectStoreTest, BackupCopiesTheStoredTextAsIs) {
  ASSERT_TRUE(save_project(app, project("p1", "{}"), clock).has_value());
  // Text written by another tool (blanks, unsorted keys, even bytes that are not UTF-8) is kept byte
  // for byte, not re-encoded and not dropped.
  exec("UPDATE projects SET payload=CAST(X'7B2022622220203A20312C2261223A327D20FF' AS TEXT)");
  ASSERT_TRUE(save_project(app, project("p1", R"({"new":true})"), clock).has_value());
  // Comparing hex(payload) checks the backup byte for byte, including the final byte that is not
  // valid UTF-8.
  EXPECT_EQ(rows("SELECT hex(payload) FROM project_backups"),
            std::vector<std::string>{"7B2022622220203A20312C2261223A327D20FF"});
}

TEST_F(ProjectStoreTest, AnUnreadableStoredPayloadIsNoPreviousVersion) {
  ASSERT_TRUE(save_project(app, project("p1", R"({"v":1})"), clock).has_value());
  // A BLOB payload is not text, so the store can neither load it nor copy it into a backup.
  exec("UPDATE projects SET payload=X'00FF'");
  // Loading it names the fault; saving over it goes on without a backup of it.
  EXPECT_EQ(load_project(app, "p1").error().text(),
            "Could not load project: column payload holds a blob, expected text");
  auto saved = save_project(app, project("p1", R"({"v":2})", "t2"), clock);
  ASSERT_TRUE(saved.has_value()) << saved.error().text();
  EXPECT_EQ(rows("SELECT payload,updated_at FROM projects"), std::vector<std::string>{R"({"v":2}|t2)"});
  // The unreadable previous value was skipped, not backed up.
  EXPECT_TRUE(rows("SELECT * FROM project_backups").empty());
  auto loaded = load_project(app, "p1");
  ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
  EXPECT_EQ(compact(loaded->payload), R"({"v":2})");
  // The next save backs up the readable version again.
  ASSERT_TRUE(save_project(app, project("p1", R"({"v":3})", "t3"), clock).has_value());
  // Only {"v":2} appears, because the blob never entered project_backups.
  EXPECT_EQ(rows("SELECT payload FROM project_backups"), std::vector<std::string>{R"({"v":2})"});
}

TEST_F(ProjectStoreTest, FailedUpsertRollsBackTheBackup) {
  ASSERT_TRUE(save_project(app, project("p1", R"({"v":1})", "t1"), clock).has_value());
  // The trigger aborts every UPDATE of projects, so saving the existing id fails. The backup
  // written for that save must roll back with it.
  exec("CREATE TRIGGER refuse BEFORE UPDATE ON projects BEGIN SELECT RAISE(ABORT, 'update refused'); END");
  auto saved = save_project(app, project("p1", R"({"v":2})", "t2"), clock);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().text(), "Could not save project: update refused");
  EXPECT_EQ(rows("SELECT payload,updated_at FROM projects"), std::vector<std::string>{R"({"v":1}|t1)"});
  EXPECT_TRUE(rows("SELECT * FROM project_backups").empty());
  // The transaction was ended: the same connection can save again at once.
  sqlite::Connection db = connect();
  exec("DROP TRIGGER refuse");
  // store_save_project works on a connection the caller owns. Afterwards autocommit is on again,
  // so the failed save left no transaction open.
  ASSERT_TRUE(store_save_project(db, project("p1", R"({"v":3})"), clock).has_value());
  EXPECT_TRUE(db.autocommit());
  // Only this save's backup exists; the refused save's backup did not survive.
  EXPECT_EQ(rows("SELECT count(*) FROM project_backups"), std::vector<std::string>{"1"});
}

TEST_F(ProjectStoreTest, ChecksArgumentsBeforeOpeningTheLibrary) {
  struct Case {
    ProjectInput input;
    std::string text;
  };
  auto with = [](std::string id, std::string name, uint32_t version) {
    // The payload is the JSON null value, since these cases check only id, name and version.
    return ProjectInput{std::move(id), std::move(name), version, json("null"), "t"};
  };
  const Case cases[] = {
      {with("", "Name", 1), "Project id and name are required"},
      {with(" \t\u3000", "Name", 1), "Project id and name are required"},
      {with("id", "\u00a0\n", 1), "Project id and name are required"},
      {with("id", "", 7), "Project id and name are required"},
      {with("id", "Name", 0), "Unsupported project schema version"},
      {with("id", "Name", 2), "Unsupported project schema version"},
  };
  for (const auto& c : cases) {
    auto saved = save_project(app, c.input, clock);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().text(), c.text);
  }
  // None of the refused calls created the data folder.
  EXPECT_FALSE(std::filesystem::exists(data_dir));
}

TEST_F(ProjectStoreTest, LoadFindsTheExactIdAndSortsPayloadKeys) {
  ASSERT_TRUE(save_project(app, project("  spaced  ", R"({"z":{"y":1,"x":[2.50,-3]},"a":null})"), clock).has_value());
  auto loaded = load_project(app, "  spaced  ");
  ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
  EXPECT_EQ(loaded->id, "  spaced  ");
  EXPECT_EQ(loaded->name, "My project");
  EXPECT_EQ(loaded->schema_version, 1u);
  // Keys are sorted at every depth and 2.50 is written as 2.5, while -3 stays an integer.
  EXPECT_EQ(compact(loaded->payload), R"({"a":null,"z":{"x":[2.5,-3],"y":1}})");
  EXPECT_EQ(loaded->updated_at, "2026-12-17T01:00:00.000Z");

  // Trimmed, empty and differently cased ids are all not found.
  for (std::string_view id : {"spaced", "", "  SPACED  "}) {
    auto missing = load_project(app, id);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().text(), "Project was not found");
  }
}

TEST_F(ProjectStoreTest, LoadFailuresNameTheirCause) {
  ASSERT_TRUE(save_project(app, project("broken", "{}"), clock).has_value());
  ASSERT_TRUE(save_project(app, project("huge", "{}"), clock).has_value());
  exec("UPDATE projects SET payload='{\"a\":' WHERE id='broken';"
       "UPDATE projects SET schema_version=4294967296 WHERE id='huge'");
  auto broken = load_project(app, "broken");
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().text().starts_with("Could not load project: ")) << broken.error().text();
  // The parser's own detail must follow the prefix.
  EXPECT_GT(broken.error().text().size(), std::string("Could not load project: ").size());
  auto huge = load_project(app, "huge");
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(huge.error().text(),
            "Could not load project: column schema_version holds 4294967296, which does not fit an unsigned "
            "32-bit integer");
}

TEST_F(ProjectStoreTest, ListsNewestFirstThenByName) {
  // An empty library lists as an empty vector, not as an error.
  auto empty = list_projects(app);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  ASSERT_TRUE(save_project(app, project("1", "{}", "2026-01-01", "beta"), clock).has_value());
  ASSERT_TRUE(save_project(app, project("2", "{}", "2026-01-01", "Alpha"), clock).has_value());
  ASSERT_TRUE(save_project(app, project("3", "{}", "2026-01-02", "zeta"), clock).has_value());
  ASSERT_TRUE(save_project(app, project("4", "{}", "2025-12-31", "alpha"), clock).has_value());
  // Sorted by updated_at descending, then by name ascending. "alpha" is last only because of its
  // older updated_at.
  auto listed = list_projects(app);
  ASSERT_TRUE(listed.has_value()) << listed.error().text();
  // Text order, byte by byte: "Alpha" before "beta"; the updatedAt texts are never parsed.
  EXPECT_EQ(*listed, (std::vector<ProjectSummary>{{"3", "zeta", 1, "2026-01-02"},
                                                  {"2", "Alpha", 1, "2026-01-01"},
                                                  {"1", "beta", 1, "2026-01-01"},
                                                  {"4", "alpha", 1, "2025-12-31"}}));
}

TEST_F(ProjectStoreTest, ListFailureWhileReadingRowsNamesTheListing) {
  ASSERT_TRUE(save_project(app, project("1", "{}"), clock).has_value());
  // A negative version is stored without complaint and fails only when the rows are read.
  exec("UPDATE projects SET schema_version=-1");
  auto listed = list_projects(app);
  ASSERT_FALSE(listed.has_value());
  // As with library items, the listing names its step, not the faulty column.
  EXPECT_EQ(listed.error().text(), "Could not list projects: list saved projects");
}

TEST_F(ProjectStoreTest, CommandsReportAnUnopenableLibrary) {
  // A directory where the database file should be makes every open fail.
  std::filesystem::create_directories(db_file());
  const std::string text = "Could not open project library: open project database";
  EXPECT_EQ(save_project(app, project("p", "{}"), clock).error().text(), text);
  EXPECT_EQ(load_project(app, "p").error().text(), text);
  EXPECT_EQ(list_projects(app).error().text(), text);
  // The failed opens leave no descriptor behind.
  EXPECT_EQ(testing::open_descriptors_on(db_file()), 0);
}

}  // namespace
}  // namespace qv::library
