/*
 * Tests the library database layer on real files in temporary folders: the byte lengths and
 * statement order of the SQL texts, the schema a first open creates, that reopening keeps the
 * first migration row, and the page text for each way opening can fail. fixed builds a resolver
 * that always answers one folder, so each test chooses where the library lives.
 */
#include "desktop-core/library_database.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "apps/desktop/core/files.h"
#include "desktop-core/library_sql.h"
#include "desktop-core/tests/test_dir.h"

namespace qv::library {
namespace {

using testing::TestDir;

// The lambda captures the path by copy, so the resolver keeps working after this call returns.
AppDataResolver fixed(std::filesystem::path dir) {
  return [dir] { return Result<std::filesystem::path>(dir); };
}

// Collects column 0 of every row as text; a prepare or step failure is recorded as a test failure
// and ends the list early, so the comparison that follows fails too.
std::vector<std::string> column_texts(sqlite::Connection& db, std::string_view sql) {
  std::vector<std::string> out;
  auto stmt = db.prepare(sql);
  EXPECT_TRUE(stmt.has_value()) << (stmt ? "" : stmt.error().text());
  if (!stmt) return out;
  while (true) {
    auto row = stmt->step();
    EXPECT_TRUE(row.has_value());
    if (!row || !*row) break;
    out.emplace_back(stmt->column_text(0));
  }
  return out;
}

TEST(LibrarySql, TextsHaveTheirExactLengths) {
  struct Case {
    std::string_view text;
    size_t bytes;
  };
  // Pinned byte lengths: any edit to these SQL texts, even to white space, must update the count
  // here.
  const Case cases[] = {
      {kSchemaBatch, 1399},        {kUpsertProject, 243},      {kUpsertLibraryItem, 358},
      {kListLibraryItems, 182},    {kSelectLibraryItem, 107},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text.size(), c.bytes) << c.text;
}

TEST(LibrarySql, SchemaBatchHoldsNineStatementsInOrder) {
  // Splits on the exact separator the batch puts between statements, a semicolon, newline and
  // indentation; the last statement ends in a bare semicolon, checked and stripped after the loop.
  const std::string separator = ";\n             ";
  std::vector<std::string> parts;
  std::string_view rest = kSchemaBatch;
  for (size_t at; (at = rest.find(separator)) != std::string_view::npos; rest.remove_prefix(at + separator.size()))
    parts.emplace_back(rest.substr(0, at));
  ASSERT_TRUE(rest.ends_with(";"));
  parts.emplace_back(rest.substr(0, rest.size() - 1));
  ASSERT_EQ(parts.size(), 9u);
  EXPECT_EQ(parts[0], "PRAGMA foreign_keys=ON");
  EXPECT_EQ(parts[1], "PRAGMA journal_mode=WAL");
  EXPECT_EQ(parts[3], "INSERT OR IGNORE INTO schema_migrations(version, applied_at) VALUES(1, datetime('now'))");
  EXPECT_EQ(parts[8],
            "CREATE INDEX IF NOT EXISTS library_items_kind_parent\n"
            "               ON library_items(kind, parent_id, updated_at DESC)");
}

TEST(LibraryDatabase, FirstOpenCreatesFolderFileAndSchema) {
  TestDir tmp;
  // A nested folder that does not yet exist, so the open has to create every level of it.
  const auto dir = tmp / "data/com.quorvane.studio";
  auto opened = open_library_database(fixed(dir));
  ASSERT_TRUE(opened.has_value()) << opened.error().text();
  EXPECT_EQ(opened->path, dir / "quorvane.sqlite3");
  EXPECT_TRUE(std::filesystem::is_regular_file(opened->path));

  auto& db = opened->connection;
  EXPECT_EQ(column_texts(db, "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name"),
            (std::vector<std::string>{"jobs", "library_items", "project_backups", "projects", "schema_migrations"}));
  EXPECT_EQ(column_texts(db, "SELECT name FROM sqlite_master WHERE type='index' AND name NOT LIKE 'sqlite_%'"),
            std::vector<std::string>{"library_items_kind_parent"});
  EXPECT_EQ(column_texts(db, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  EXPECT_EQ(column_texts(db, "SELECT CAST(foreign_keys AS TEXT) FROM pragma_foreign_keys"), std::vector<std::string>{"1"});
  EXPECT_EQ(column_texts(db, "SELECT count(*) FROM jobs"), std::vector<std::string>{"0"});
  // The applied time comes from SQLite's datetime('now'), so only its shape is matched, not its
  // value.
  const auto migrations = column_texts(db, "SELECT version || '|' || applied_at FROM schema_migrations");
  ASSERT_EQ(migrations.size(), 1u);
  EXPECT_TRUE(std::regex_match(migrations[0], std::regex(R"(1\|\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << migrations[0];
}

TEST(LibraryDatabase, ReopeningKeepsTheFirstMigrationRow) {
  TestDir tmp;
  {
    auto opened = open_library_database(fixed(tmp.path()));
    ASSERT_TRUE(opened.has_value());
    // Changing the stored time shows whether a later open rewrites the row; the schema's INSERT OR
    // IGNORE leaves it alone.
    ASSERT_TRUE(opened->connection.execute("UPDATE schema_migrations SET applied_at='2020-01-01 00:00:00'").has_value());
  }
  // The inner block has already closed the first connection before this second open of the same
  // file.
  auto again = open_store(tmp / "quorvane.sqlite3");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(column_texts(*again, "SELECT version || '|' || applied_at FROM schema_migrations"),
            std::vector<std::string>{"1|2020-01-01 00:00:00"});
  // Foreign keys are a per-connection setting: every open switches them on.
  EXPECT_EQ(column_texts(*again, "SELECT CAST(foreign_keys AS TEXT) FROM pragma_foreign_keys"), std::vector<std::string>{"1"});
}

TEST(LibraryDatabase, OpeningFailuresGiveThePageTexts) {
  TestDir tmp;
  // A file that is not a database: SQLite's message, and the file is left as it was.
  const auto junk_dir = tmp / "junk";
  std::filesystem::create_directories(junk_dir);
  const std::string junk(4096, 'x');
  ASSERT_TRUE(write_file_atomic(junk_dir / "quorvane.sqlite3", junk).has_value());
  auto not_db = open_library_database(fixed(junk_dir));
  ASSERT_FALSE(not_db.has_value());
  EXPECT_EQ(not_db.error().text(), "Could not open project library: file is not a database");
  EXPECT_EQ(*read_file(junk_dir / "quorvane.sqlite3"), junk);

  // A folder in the file's place: the open itself fails.
  const auto dir_dir = tmp / "dir";
  // A directory at the database's path makes the SQLite open itself fail, so the store's own
  // context text appears instead of an SQLite message.
  std::filesystem::create_directories(dir_dir / "quorvane.sqlite3");
  auto folder = open_library_database(fixed(dir_dir));
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().text(), "Could not open project library: open project database");

  // The folder cannot be created: a file stands where it should be.
  ASSERT_TRUE(write_file_atomic(tmp / "blocker", "x").has_value());
  auto blocked = open_library_database(fixed(tmp / "blocker/com.quorvane.studio"));
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().text(), "Could not create app data directory: Not a directory");

  // The resolver's own message appears after the locate prefix.
  auto unresolved = open_library_database([] { return Result<std::filesystem::path>(fail("no home")); });
  ASSERT_FALSE(unresolved.has_value());
  EXPECT_EQ(unresolved.error().text(), "Could not locate app data: no home");
}

TEST(LibraryDatabase, PathThatIsNotUtf8FailsLikeAFailedOpen) {
  TestDir tmp;
  // A lone 0xFF byte never occurs in valid UTF-8, so the path is refused with the same text as an
  // open that fails.
  auto opened = open_store(tmp / std::string("bad-\xff.sqlite3"));
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().outermost(), "open project database");
}

}  // namespace
}  // namespace qv::library
