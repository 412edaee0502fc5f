#pragma once
// Reading the parts of an address held by libcurl's URL API.
#include <curl/curl.h>

#include <optional>
#include <string>

namespace qv::net {

// One part of a parsed URL, or nothing when the URL has no such part.
std::optional<std::string> url_part(CURLU* u, CURLUPart part);

}  // namespace qv::net
