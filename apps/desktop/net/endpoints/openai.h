#pragma once
#include <string_view>

namespace qv::net::openai {
// Base URL of version 1 of the OpenAI API.
inline constexpr std::string_view kApiBase = "https://api.openai.com/v1";
}  // namespace qv::net::openai
