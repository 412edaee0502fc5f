#include "apps/desktop/core/app_paths.h"

#include <cstdlib>
#include <system_error>

#include "apps/desktop/core/files.h"
#include "apps/desktop/core/fill.h"

namespace qv {

Result<std::filesystem::path> app_data_location() {
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    return fail("could not find the application data directory: neither XDG_DATA_HOME nor HOME is set");
  }
  return base / std::string(kAppIdentifier);
}

Result<std::filesystem::path> app_data_dir() {
  auto located = app_data_location();
  if (!located) return located;
  const std::filesystem::path& dir = *located;
  // The folders above it are the desktop's and get the usual mode; the data folder itself is the
  // creator's alone, and one left open by an earlier version is closed again.
  std::error_code ec;
  std::filesystem::create_directories(dir.parent_path(), ec);
  if (!ec) create_private_directories(dir, ec);
  if (ec) return fail(fill("could not create the application data directory {}: {}", dir.string(), ec.message()));
  // A folder that cannot be changed (a read-only file system) is still read as it is.
  (void)tighten_to_owner(dir);
  return dir;
}

}  // namespace qv
