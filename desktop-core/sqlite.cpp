/*
 * Wraps SQLite handles so each Connection owns one sqlite3 and each Statement one prepared
 * statement, released in destructors and handed over by move, which leaves the source null. Every
 * failing call becomes an Error carrying the connection's SQLite message, or the generic text for
 * the result code when there is no connection. A statement keeps the connection pointer only to
 * read that message, so the connection must stay open while its statements live.
 */
#include "desktop-core/sqlite.h"

#include <sqlite3.h>

#include <climits>
#include <utility>

namespace qv::sqlite {

namespace {

// Prefers the connection's detailed message; with no handle only the result code's general text is
// available.
Error error_of(sqlite3* db, int rc) {
  if (db != nullptr) return Error(sqlite3_errmsg(db));
  return Error(sqlite3_errstr(rc));
}

}  // namespace

Result<Connection> Connection::open(std::string_view path, int flags, int busy_timeout_ms) {
  // An embedded NUL would cut the C string short and open a different file, so it is refused with
  // the can't-open text.
  if (path.find('\0') != std::string_view::npos) return fail(Error(sqlite3_errstr(SQLITE_CANTOPEN)));
  const std::string path_text(path);
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path_text.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    Error error = error_of(db, rc);
    sqlite3_close_v2(db);  // a handle is returned even when the open fails
    return fail(std::move(error));
  }
  // Wrapped before the time-out is set, so the destructor closes the handle if that step fails.
  Connection connection(db);
  // From here on, last_extended_code reports extended result codes instead of only primary ones.
  sqlite3_extended_result_codes(db, 1);
  if (sqlite3_busy_timeout(db, busy_timeout_ms) != SQLITE_OK) return fail(connection.last_error());
  return connection;
}

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

// Closes the handle it already owns before taking the other's; the self check keeps a self-move
// from closing its own handle.
Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

// close_v2 defers the close until the last statement is finalised, so the order of destruction
// never leaks the handle.
Connection::~Connection() {
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

Result<void> Connection::execute_batch(std::string_view sql) {
  const std::string text(sql);
  char* message = nullptr;
  // sqlite3_exec runs the statements in turn and stops at the first failure; its message is
  // allocated by SQLite and must be released with sqlite3_free.
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    Error error(message != nullptr ? std::string(message) : std::string(sqlite3_errstr(rc)));
    sqlite3_free(message);
    return fail(std::move(error));
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  // sqlite3_prepare_v2 takes the length as an int, so longer text is refused before the cast could
  // wrap.
  if (sql.size() > static_cast<size_t>(INT_MAX)) return fail("statement text is too long");
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return fail(error_of(db_, rc));
  }
  // Text holding only white space or comments prepares without error yet yields no statement to
  // run.
  if (stmt == nullptr) return fail("statement text holds no statement");
  return Statement(db_, stmt);
}

Result<void> Connection::execute(std::string_view sql) {
  auto stmt = prepare(sql);
  if (!stmt) return fail(std::move(stmt.error()));
  return stmt->run();
}

// store_save_project uses this to tell whether a failed step left its transaction open.
bool Connection::autocommit() const { return sqlite3_get_autocommit(db_) != 0; }

Error Connection::last_error() const { return Error(sqlite3_errmsg(db_)); }

int Connection::last_extended_code() const { return sqlite3_extended_errcode(db_); }

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

Result<void> Statement::check_bind(int rc) {
  if (rc != SQLITE_OK) return fail(error_of(db_, rc));
  return {};
}

Result<void> Statement::bind_text(int index, std::string_view value) {
  // The pointer of an empty view may be null, which SQLite would bind as NULL.
  static constexpr char kEmpty[] = "";
  const char* data = value.empty() ? kEmpty : value.data();
  // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so the view may end right after the
  // call.
  return check_bind(sqlite3_bind_text64(stmt_, index, data, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result<void> Statement::bind_int64(int index, int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

Result<void> Statement::bind_null(int index) { return check_bind(sqlite3_bind_null(stmt_, index)); }

Result<void> Statement::bind_optional_text(int index, const std::optional<std::string>& value) {
  return value ? bind_text(index, *value) : bind_null(index);
}

Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(error_of(db_, rc));
}

Result<void> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) return {};
  }
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

ColumnType Statement::column_type(int index) const {
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_INTEGER: return ColumnType::integer;
    case SQLITE_FLOAT: return ColumnType::real;
    case SQLITE_TEXT: return ColumnType::text;
    case SQLITE_BLOB: return ColumnType::blob;
    default: return ColumnType::null;
  }
}

std::string_view Statement::column_text(int index) const {
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  // SQLite answers null for a NULL value, read here as an empty view; column_type tells that apart
  // from empty text.
  if (bytes == nullptr) return {};
  return {bytes, static_cast<size_t>(sqlite3_column_bytes(stmt_, index))};
}

int64_t Statement::column_int64(int index) const { return sqlite3_column_int64(stmt_, index); }

std::string_view Statement::column_name(int index) const {
  const char* name = sqlite3_column_name(stmt_, index);
  return name != nullptr ? std::string_view(name) : std::string_view();
}

}  // namespace qv::sqlite
