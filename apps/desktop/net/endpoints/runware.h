#pragma once
#include <string_view>

namespace qv::net::runware {
// Base URL of version 1 of the Runware API.
inline constexpr std::string_view kApiBase = "https://api.runware.ai/v1";
}  // namespace qv::net::runware
