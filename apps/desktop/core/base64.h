#pragma once
// Strict base64 (standard alphabet) and base64url. Decoders refuse characters outside the
// alphabet, white space, wrong padding and non-zero trailing bits.
#include <optional>
#include <string>
#include <string_view>

namespace qv {

std::string base64_encode(std::string_view bytes);            // with padding
std::string base64url_encode(std::string_view bytes, bool pad = false);
std::optional<std::string> base64_decode(std::string_view text);  // padding required
// Padding optional; when present it must be correct.
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace qv
