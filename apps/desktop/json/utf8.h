#pragma once
// Strict UTF-8 check (no overlong forms, no surrogates, nothing above U+10FFFF).
#include <string_view>

namespace qv::json {

bool is_utf8(std::string_view bytes);

}  // namespace qv::json
