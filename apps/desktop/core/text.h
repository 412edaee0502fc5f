#pragma once
// Text helpers over UTF-8 byte strings.
#include <cstddef>
#include <string>
#include <string_view>

namespace qv {

bool is_valid_utf8(std::string_view bytes);
// Invalid sequences become U+FFFD (one per maximal invalid subpart), like a lossy decoder.
std::string utf8_lossy(std::string_view bytes);
// Counts on valid UTF-8 (invalid bytes count as one scalar / one unit each).
size_t count_scalars(std::string_view utf8);
size_t count_utf16_units(std::string_view utf8);
// True for the 25 code points with the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);
// Removes Unicode White_Space from both ends (or one end).
std::string_view trim_unicode(std::string_view utf8);
std::string_view trim_unicode_start(std::string_view utf8);
std::string_view trim_unicode_end(std::string_view utf8);
// ASCII-only case folding and comparison.
bool ascii_iequals(std::string_view a, std::string_view b);
std::string ascii_lower(std::string_view s);
bool starts_with_ascii_ci(std::string_view text, std::string_view prefix);
bool ends_with_ascii_ci(std::string_view text, std::string_view suffix);

// Decodes one scalar at `pos` of valid-or-not UTF-8; returns the scalar (U+FFFD when invalid)
// and advances pos by the bytes consumed (at least 1).
char32_t decode_utf8_at(std::string_view bytes, size_t& pos);
void append_utf8(std::string& out, char32_t c);

}  // namespace qv
