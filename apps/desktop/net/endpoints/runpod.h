#pragma once
#include <string_view>

namespace qv::net::runpod {
inline constexpr std::string_view kRestBase = "https://rest.runpod.io/v1";
inline constexpr std::string_view kGraphqlUrl = "https://api.runpod.io/graphql";
// The per-Pod proxy host is "<pod id>-8080." followed by this domain.
inline constexpr std::string_view kProxyDomain = "proxy.runpod.net";
}  // namespace qv::net::runpod
