#pragma once
// The form check of an OpenAI API key and the filter that turns an OpenAI image failure into the
// text shown to the creator. Used by the OpenAI key commands, story planning and image generation.
#include <string>
#include <string_view>

#include "apps/desktop/core/error.h"

namespace qv::credentials {

inline constexpr std::string_view kOpenAiKeyFormatInvalid = "OpenAI API key format is invalid";

// Trimmed of Unicode white space at both ends, the key must have at least 20 UTF-8 bytes, begin
// with "sk-" and hold no white space; there is no upper bound. Else kOpenAiKeyFormatInvalid.
Result<void> validate_openai_api_key(std::string_view key);

// The error's outermost message when it names one of the image subjects ("HTTP status", "prompt",
// "cost acknowledgement", "output", "API key", "safety limit", "PNG"); otherwise the fixed sentence
// that no work was lost.
std::string image_error_message(Error error);

}  // namespace qv::credentials
