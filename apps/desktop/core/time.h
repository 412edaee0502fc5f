#pragma once
// Time stamps: RFC 3339 in UTC with the offset "+00:00" and a fraction of 3, 6 or 9 digits only
// when it is not zero (2026-12-17T01:02:03+00:00, 2026-12-17T01:02:03.120+00:00).
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

using SystemTime = std::chrono::system_clock::time_point;

std::string rfc3339_utc(SystemTime t);
// Reads an RFC 3339 time stamp with any offset ("Z" or ±hh:mm), fraction optional.
std::optional<SystemTime> parse_rfc3339(std::string_view text);
// Seconds since the Unix epoch.
int64_t unix_seconds(SystemTime t);

}  // namespace qv
