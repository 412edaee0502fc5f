#pragma once
// A thin RAII layer over the SQLite C interface: one owned connection, prepared statements with
// positional parameters, failures as Error values carrying SQLite's own message. A connection is
// used on one thread only (it is opened without SQLite's per-connection mutex).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "apps/desktop/core/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace qv::sqlite {

class Statement;

// Read-write, create when missing, URI file names, no per-connection mutex.
inline constexpr int kLibraryOpenFlags = 0x8046;

class Connection {
 public:
  // Opens `path` (UTF-8, no NUL) with `flags`, switches extended result codes on and sets the
  // busy time-out. A failed open leaves no handle behind.
  static Result<Connection> open(std::string_view path, int flags, int busy_timeout_ms);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();  // finalises nothing itself: statements must not outlive their connection

  // Runs a batch of statements separated by ";" (rows are discarded).
  Result<void> execute_batch(std::string_view sql);
  // Prepares one statement.
  Result<Statement> prepare(std::string_view sql);
  // Prepares and runs one statement that returns no rows of interest.
  Result<void> execute(std::string_view sql);
  // True when no transaction is open.
  bool autocommit() const;
  // SQLite's message for the latest failure of this connection.
  Error last_error() const;
  // The extended result code of the latest failure.
  int last_extended_code() const;

  sqlite3* handle() const { return db_; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

enum class ColumnType { integer, real, text, blob, null };

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1 (?1, ?2, ...). Texts are copied by SQLite.
  Result<void> bind_text(int index, std::string_view value);
  Result<void> bind_int64(int index, int64_t value);
  Result<void> bind_null(int index);
  Result<void> bind_optional_text(int index, const std::optional<std::string>& value);

  // Advances one row: true when a row is ready, false when the statement is done.
  Result<bool> step();
  // Steps until done.
  Result<void> run();

  int column_count() const;
  ColumnType column_type(int index) const;
  // The bytes of a text column (valid until the next step); empty for NULL.
  std::string_view column_text(int index) const;
  int64_t column_int64(int index) const;
  std::string_view column_name(int index) const;

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Result<void> check_bind(int rc);
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace qv::sqlite
