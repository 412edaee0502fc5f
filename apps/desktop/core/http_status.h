#pragma once
#include <string>
#include <string_view>

namespace qv {

// The IANA reason phrase of a status code, or "" when the code has none.
std::string_view http_reason_phrase(int code);
// "429 Too Many Requests", or "799 <unknown status code>".
std::string http_status_text(int code);

}  // namespace qv
