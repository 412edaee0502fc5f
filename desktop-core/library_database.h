#pragma once
// The library database file "quorvane.sqlite3" in the application data directory: where it lives,
// how a connection to it is opened, and the schema every open brings into being. A connection
// belongs to one command call and is closed when the call ends.
#include <filesystem>
#include <functional>
#include <string_view>

#include "apps/desktop/core/error.h"
#include "desktop-core/sqlite.h"

namespace qv::library {

inline constexpr std::string_view kLibraryFileName = "quorvane.sqlite3";
inline constexpr int kBusyTimeoutMs = 5000;

// Gives the application data directory (the application handle's path service).
using AppDataResolver = std::function<Result<std::filesystem::path>()>;

// Opens the file at `path`, configures the connection and runs the schema batch. Failures of the
// open itself carry the context "open project database"; a failing schema batch returns SQLite's
// message alone. Callers show only the outermost message.
Result<sqlite::Connection> open_store(const std::filesystem::path& path);

struct OpenLibrary {
  sqlite::Connection connection;
  std::filesystem::path path;  // the database file
};

// Resolves and creates the application data directory, then opens the library in it. The error
// is already the page's text: "Could not locate app data: {}", "Could not create app data
// directory: {}" or "Could not open project library: {}".
Result<OpenLibrary> open_library_database(const AppDataResolver& resolve);

}  // namespace qv::library
