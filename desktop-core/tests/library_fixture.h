/*
 * Test helpers shared by the library tests: JSON wrappers that record a failure and still return a
 * value, a count of open descriptors taken from /proc, and a fixture whose resolver points every
 * command at a per-test temporary data folder. rows and exec each open their own connection
 * through open_store, so they see only what a command has committed. Their connection is closed
 * again when they return.
 */
#pragma once
// A library in a fresh temporary application data folder, with helpers to read it back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "desktop-core/library_database.h"
#include "desktop-core/library_records.h"
#include "desktop-core/tests/test_dir.h"

namespace qv::library::testing {

// Parses text into a Payload. On a parse failure the test is marked failed and an empty Payload is
// returned so the caller can go on.
inline Payload json(std::string_view text) {
  auto value = parse_payload(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : Payload{};
}

// Writes a Payload back to text for comparison. A write failure marks the test failed and yields
// an empty string.
inline std::string compact(const Payload& value) {
  auto text = write_payload(value);
  EXPECT_TRUE(text.has_value());
  return text ? *text : std::string();
}

// How many of this process's descriptors are open on `file` or its WAL/shared-memory siblings.
inline int open_descriptors_on(const std::filesystem::path& file) {
  int count = 0;
  std::error_code ec;
  // Relies on /proc/self/fd, which Linux provides. If the folder cannot be opened, ec is set, the
  // iterator is the end iterator and the count is 0.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code read_ec;
    const auto target = std::filesystem::read_symlink(entry.path(), read_ec);
    // This is a prefix match on the path text, so files whose names extend the database name, such
    // as -wal or -shm siblings, count too. Descriptors whose link cannot be read are skipped.
    if (!read_ec && target.native().starts_with(file.native())) ++count;
  }
  return count;
}

class LibraryTest : public ::testing::Test {
 protected:
  TestDir tmp;
  std::filesystem::path data_dir = tmp / "data/com.quorvane.studio";
  // The lambda captures a copy of data_dir. Members initialise in declaration order, so data_dir
  // must stay after tmp and app after data_dir.
  AppDataResolver app = [dir = data_dir] { return Result<std::filesystem::path>(dir); };
  std::filesystem::path db_file() const { return data_dir / "quorvane.sqlite3"; }

  // Each call opens a separate connection, which closes when the returned Connection is destroyed.
  sqlite::Connection connect() {
    auto opened = open_store(db_file());
    EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error().text());
    return std::move(*opened);
  }

  // Rows of a query, each row's columns joined by "|" (NULL as "<null>").
  std::vector<std::string> rows(std::string_view sql) {
    sqlite::Connection db = connect();
    std::vector<std::string> out;
    auto stmt = db.prepare(sql);
    EXPECT_TRUE(stmt.has_value()) << sql;
    if (!stmt) return out;
    for (;;) {
      auto row = stmt->step();
      EXPECT_TRUE(row.has_value());
      // The loop ends on a failed step or when step reports no further row.
      if (!row || !*row) break;
      std::string line;
      for (int i = 0; i < stmt->column_count(); ++i) {
        if (i > 0) line += "|";
        // NULL is written as <null> so it can be told apart from an empty text.
        line += stmt->column_type(i) == sqlite::ColumnType::null ? std::string("<null>")
                                                                 : std::string(stmt->column_text(i));
      }
      out.push_back(std::move(line));
    }
    return out;
  }

  void exec(std::string_view sql) {
    sqlite::Connection db = connect();
    auto done = db.execute_batch(sql);
    // ASSERT in a void helper only returns from exec; the calling test keeps running.
    ASSERT_TRUE(done.has_value()) << done.error().text();
  }
};

}  // namespace qv::library::testing
