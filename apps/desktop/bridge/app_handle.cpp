/*
 * Resolves the application data directory for a command body: the studio's default location,
 * unless with_data_dir fixed another.
 */
#include "apps/desktop/bridge/app_handle.h"

#include <system_error>

#include "apps/desktop/core/app_paths.h"
#include "apps/desktop/core/files.h"

namespace qv::bridge {

AppHandle AppHandle::with_data_dir(std::filesystem::path dir) {
  AppHandle handle;
  handle.data_dir_ = std::move(dir);
  return handle;
}

Result<std::filesystem::path> AppHandle::app_data_dir() const {
  if (!data_dir_) return qv::app_data_dir();
  std::error_code ec;
  // A fixed directory is created on each call, so only app_data_dir can fail with a creation
  // error; app_data_location returns the path unchecked.
  create_private_directories(*data_dir_, ec);
  if (ec) return fail(ec.message());
  return *data_dir_;
}

Result<std::filesystem::path> AppHandle::app_data_location() const {
  if (!data_dir_) return qv::app_data_location();
  return *data_dir_;
}

}  // namespace qv::bridge
