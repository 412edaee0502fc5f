#pragma once
#include <string_view>

// The studio maker's own download host: the cloud worker bundle is published there under a name
// made of its SHA-256.
namespace qv::net::quorvane {
inline constexpr std::string_view kDownloadHost = "downloads.quorvane.studio";
}  // namespace qv::net::quorvane
