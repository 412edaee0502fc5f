#include "desktop-core/library_database.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "apps/desktop/core/files.h"
#include "apps/desktop/core/fill.h"
#include "apps/desktop/core/text.h"
#include "desktop-core/library_sql.h"

namespace qv::library {

namespace fs = std::filesystem;

namespace {

// The library holds the creator's briefs and plans: its file is owner-only, made so before SQLite
// creates it (SQLite gives its journal files the mode of the database), and one left open to
// others by an earlier version is closed again. Failures are left to the open to report.
void keep_library_private(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFileMode);
  if (fd >= 0) {
    ::close(fd);
    return;
  }
  if (errno == EEXIST && file_kind(path).value_or(FileKind::other) == FileKind::regular) (void)tighten_to_owner(path);
}

}  // namespace

Result<sqlite::Connection> open_store(const fs::path& path) {
  const std::string& native = path.native();
  // SQLite takes UTF-8; a path it cannot be given fails like a failed open.
  if (!is_valid_utf8(native)) return fail(Error("path is not valid UTF-8").context("open project database"));
  keep_library_private(path);
  auto connection = sqlite::Connection::open(native, sqlite::kLibraryOpenFlags, kBusyTimeoutMs);
  if (!connection) return fail(std::move(connection.error()).context("open project database"));
  // On failure the connection is dropped here, so no handle outlives the failed open.
  if (auto schema = connection->execute_batch(kSchemaBatch); !schema) return fail(std::move(schema.error()));
  return std::move(*connection);
}

Result<OpenLibrary> open_library_database(const AppDataResolver& resolve) {
  auto dir = resolve();
  if (!dir) return fail(fill("Could not locate app data: {}", dir.error().outermost()));
  std::error_code ec;
  create_private_directories(*dir, ec);
  if (ec) return fail(fill("Could not create app data directory: {}", ec.message()));
  (void)tighten_to_owner(*dir);  // a data folder an earlier version left open to others
  fs::path file = *dir / std::string(kLibraryFileName);
  auto connection = open_store(file);
  if (!connection) return fail(fill("Could not open project library: {}", connection.error().outermost()));
  return OpenLibrary{std::move(*connection), std::move(file)};
}

}  // namespace qv::library
