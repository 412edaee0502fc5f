/*
 * Tests the SQLite wrapper on in-memory databases: binding by position, reading columns, error
 * texts taken from SQLite, autocommit tracking, refused opens and statement lifetime. memory_db
 * gives each test its own database opened with the library's flags, so the tests share nothing.
 */
#include "desktop-core/sqlite.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

namespace qv::sqlite {
namespace {

Connection memory_db() {
  // ":memory:" gives a fresh database per connection, discarded when it closes.
  auto db = Connection::open(":memory:", kLibraryOpenFlags, 100);
  EXPECT_TRUE(db.has_value());
  return std::move(*db);
}

TEST(Sqlite, BindsPositionalParametersAndReadsColumns) {
  Connection db = memory_db();
  ASSERT_TRUE(db.execute_batch("CREATE TABLE t(a TEXT, b INTEGER, c TEXT)").has_value());
  auto insert = db.prepare("INSERT INTO t(a,b,c) VALUES(?1,?2,?3)");
  ASSERT_TRUE(insert.has_value());
  // An empty text is a text, not NULL; a quote in a value is data, never SQL.
  ASSERT_TRUE(insert->bind_text(1, std::string_view()).has_value());
  // 4294967296 needs more than 32 bits, so this checks 64-bit values both when binding and when
  // reading.
  ASSERT_TRUE(insert->bind_int64(2, 4294967296).has_value());
  ASSERT_TRUE(insert->bind_optional_text(3, std::optional<std::string>("x'); DROP TABLE t; --")).has_value());
  ASSERT_TRUE(insert->run().has_value());

  auto select = db.prepare("SELECT a,b,c,NULL FROM t");
  ASSERT_TRUE(select.has_value());
  auto row = select->step();
  // step yields true while a row is ready and false after the last row, as the second step shows.
  ASSERT_TRUE(row.has_value() && *row);
  EXPECT_EQ(select->column_type(0), ColumnType::text);
  EXPECT_EQ(select->column_text(0), "");
  EXPECT_EQ(select->column_int64(1), 4294967296);
  EXPECT_EQ(select->column_text(2), "x'); DROP TABLE t; --");
  EXPECT_EQ(select->column_type(3), ColumnType::null);
  EXPECT_EQ(select->column_name(1), "b");
  auto done = select->step();
  ASSERT_TRUE(done.has_value());
  EXPECT_FALSE(*done);

  // Texts are bound with their length: an embedded NUL neither truncates nor ends the value.
  auto nul = db.prepare("SELECT ?1, length(CAST(?1 AS BLOB))");
  ASSERT_TRUE(nul.has_value());
  // The length is passed explicitly; reading up to a terminating NUL would stop after "a".
  ASSERT_TRUE(nul->bind_text(1, std::string_view("a\0b", 3)).has_value());
  ASSERT_TRUE(nul->step().value_or(false));
  EXPECT_EQ(nul->column_text(0), std::string_view("a\0b", 3));
  // length() of the BLOB cast counts bytes, so 3 shows that the NUL and the "b" after it were
  // stored.
  EXPECT_EQ(nul->column_int64(1), 3);
}

TEST(Sqlite, FailuresCarrySqliteMessages) {
  Connection db = memory_db();
  auto bad = db.prepare("SELECT FROM nowhere");
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().text().find("syntax error"), std::string::npos) << bad.error().text();

  // The CREATE runs before the failing INSERT, and the prepare below relies on table t existing.
  auto missing = db.execute_batch("CREATE TABLE t(a TEXT NOT NULL); INSERT INTO nowhere VALUES(1)");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "no such table: nowhere");

  auto insert = db.prepare("INSERT INTO t(a) VALUES(?1)");
  ASSERT_TRUE(insert.has_value());
  ASSERT_TRUE(insert->bind_null(1).has_value());
  auto constraint = insert->run();
  ASSERT_FALSE(constraint.has_value());
  EXPECT_EQ(constraint.error().text(), "NOT NULL constraint failed: t.a");
  // Extended result codes are switched on.
  EXPECT_EQ(db.last_extended_code(), SQLITE_CONSTRAINT_NOTNULL);

  // The statement has one parameter, so binding index 2 fails instead of being ignored.
  auto out_of_range = insert->bind_text(2, "x");
  EXPECT_FALSE(out_of_range.has_value());
}

TEST(Sqlite, TracksAutocommit) {
  Connection db = memory_db();
  EXPECT_TRUE(db.autocommit());
  ASSERT_TRUE(db.execute("BEGIN DEFERRED").has_value());
  EXPECT_FALSE(db.autocommit());
  ASSERT_TRUE(db.execute("ROLLBACK").has_value());
  EXPECT_TRUE(db.autocommit());
}

TEST(Sqlite, OpenRefusesPathsSqliteCannotTake) {
  // A path with an embedded NUL is refused.
  auto nul = Connection::open(std::string_view("a\0b", 3), kLibraryOpenFlags, 100);
  ASSERT_FALSE(nul.has_value());
  auto missing_dir = Connection::open("/nonexistent-qv-folder/x.sqlite3", kLibraryOpenFlags, 100);
  ASSERT_FALSE(missing_dir.has_value());
  // The error text is SQLite's own message.
  EXPECT_EQ(missing_dir.error().text(), "unable to open database file");
}

TEST(Sqlite, StatementsMayOutliveTheirConnectionObject) {
  // close_v2 keeps the handle until the last statement is finalised: no crash, no leak.
  std::optional<Statement> stmt;
  {
    Connection db = memory_db();
    auto prepared = db.prepare("SELECT 1");
    ASSERT_TRUE(prepared.has_value());
    // The statement is moved out; the Connection is then destroyed at the closing brace while the
    // statement still holds the handle.
    stmt.emplace(std::move(*prepared));
  }
  auto row = stmt->step();
  ASSERT_TRUE(row.has_value() && *row);
  EXPECT_EQ(stmt->column_int64(0), 1);
}

}  // namespace
}  // namespace qv::sqlite
