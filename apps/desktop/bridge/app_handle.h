#pragma once
// The running application as a command body sees it: the way to the application data directory.
// Taken by the dispatcher from the call (the calling window), never from the page's arguments.
// Cheap to copy; holds no open resources.
#include <filesystem>
#include <optional>

#include "apps/desktop/core/error.h"

namespace qv::bridge {

class AppHandle {
 public:
  // The studio's own handle: its data directory is qv::app_data_dir() ($XDG_DATA_HOME/<app id>).
  AppHandle() = default;
  // A handle whose data directory is fixed (tests and tools that must not touch the real one).
  static AppHandle with_data_dir(std::filesystem::path dir);

  // The application data directory, created when missing. The error text is the platform's
  // cause; bodies wrap it as their Part says ("Could not locate app data: {}").
  Result<std::filesystem::path> app_data_dir() const;
  // Where that directory is, without creating it (for bodies that create it with their own text).
  Result<std::filesystem::path> app_data_location() const;

 private:
  std::optional<std::filesystem::path> data_dir_;
};

}  // namespace qv::bridge
