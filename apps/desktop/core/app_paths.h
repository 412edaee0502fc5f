#pragma once
// The application's identifier and its data directory: $XDG_DATA_HOME/<app id>, else
// $HOME/.local/share/<app id>, created owner-only (0700) when missing and made owner-only again
// when it is the user's and open to others.
#include <filesystem>
#include <string_view>

#include "apps/desktop/core/error.h"

namespace qv {

inline constexpr std::string_view kAppIdentifier = "com.quorvane.studio";
inline constexpr std::string_view kProductName = "Quorvane Studio";

Result<std::filesystem::path> app_data_dir();
// Where that directory is, without creating it.
Result<std::filesystem::path> app_data_location();

}  // namespace qv
