/*
 * Handles UTF-8 with two byte-level scanners: one measures a fully valid sequence, and the other
 * measures how many bytes a broken sequence takes up. decode_utf8_at joins them, returning a
 * scalar or U+FFFD and always moving forward by at least one byte. Lossy conversion, counting and
 * trimming all loop over it. The ASCII case helpers stand apart and fold only A to Z.
 */
#include "apps/desktop/core/text.h"

namespace qv {
namespace {

// Length of the valid sequence starting at bytes[pos], or 0 when it is not valid UTF-8.
size_t valid_sequence_length(std::string_view bytes, size_t pos) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char c = b(pos);
  const size_t left = bytes.size() - pos;
  // ASCII is one byte; a lone continuation byte, C0, C1 and F5 and above fall through to 0 below.
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && (b(pos + 1) & 0xC0) == 0x80 ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3) return 0;
    const unsigned char c1 = b(pos + 1);
    // The limits on the second byte shut out overlong forms after E0 and surrogates after ED.
    const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = c == 0xED ? 0x9F : 0xBF;
    if (c1 < lo || c1 > hi || (b(pos + 2) & 0xC0) != 0x80) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4) return 0;
    const unsigned char c1 = b(pos + 1);
    // After F0 the second byte must be at least 90, which shuts out overlong forms, and after F4
    // at most 8F, which keeps scalars at or below U+10FFFF.
    const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
    if (c1 < lo || c1 > hi || (b(pos + 2) & 0xC0) != 0x80 || (b(pos + 3) & 0xC0) != 0x80) return 0;
    return 4;
  }
  return 0;
}

// Length of the maximal invalid subpart at pos (at least 1), so that a cut sequence becomes one
// replacement character, as a lossy decoder does.
size_t invalid_subpart_length(std::string_view bytes, size_t pos) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char c = b(pos);
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) need = 1;
  else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  // n counts the lead byte plus each following byte that could still begin a valid sequence; the
  // loop stops at the end of the input or at the first byte that breaks it.
  size_t n = 1;
  for (size_t k = 0; k < need && pos + n < bytes.size(); ++k) {
    const unsigned char cc = b(pos + n);
    // Only the first continuation byte has the narrowed range; a surrogate lead ED followed by A0
    // breaks here with n = 1, so each of its three bytes becomes its own U+FFFD.
    if (k == 0 ? (cc < lo || cc > hi) : (cc & 0xC0) != 0x80) break;
    ++n;
  }
  return n;
}

}  // namespace

char32_t decode_utf8_at(std::string_view bytes, size_t& pos) {
  const size_t len = valid_sequence_length(bytes, pos);
  if (len == 0) {
    // A lead byte with one good continuation byte at the end of the input gives n = 2, so the cut
    // sequence becomes one replacement.
    pos += invalid_subpart_length(bytes, pos);
    return 0xFFFD;
  }
  const auto b = [&](size_t i) { return static_cast<unsigned char>(bytes[pos + i]); };
  char32_t c;
  switch (len) {
    case 1: c = b(0); break;
    // Example: C2 A0 gives (0x02 << 6) | 0x20 = 0xA0.
    case 2: c = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F); break;
    case 3: c = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F); break;
    default: c = ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F); break;
  }
  pos += len;
  return c;
}

// Example: 0x2028 is below 0x10000, so it becomes three bytes, E2 80 A8.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_valid_utf8(std::string_view bytes) {
  size_t pos = 0;
  while (pos < bytes.size()) {
    // ASCII fast path.
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const size_t len = valid_sequence_length(bytes, pos);
    if (len == 0) return false;
    pos += len;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  // Valid input is copied as it is; the slower decode and re-encode runs only when something is
  // broken.
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  // The extra room covers some growth, since a one-byte invalid subpart becomes the three-byte
  // U+FFFD.
  out.reserve(bytes.size() + 8);
  size_t pos = 0;
  while (pos < bytes.size()) append_utf8(out, decode_utf8_at(bytes, pos));
  return out;
}

size_t count_scalars(std::string_view utf8) {
  size_t n = 0, pos = 0;
  while (pos < utf8.size()) {
    decode_utf8_at(utf8, pos);
    ++n;
  }
  return n;
}

size_t count_utf16_units(std::string_view utf8) {
  size_t n = 0, pos = 0;
  while (pos < utf8.size()) n += decode_utf8_at(utf8, pos) >= 0x10000 ? 2 : 1;
  return n;
}

bool is_unicode_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      // The range 0x2000 to 0x200A adds 11 code points to the 14 listed, for 25 in all; 0x200B
      // lies outside it.
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_unicode_start(std::string_view s) {
  size_t pos = 0;
  while (pos < s.size()) {
    size_t next = pos;
    // next advances on a copy, so pos stays before the first scalar that is not white space.
    if (!is_unicode_white_space(decode_utf8_at(s, next))) break;
    pos = next;
  }
  return s.substr(pos);
}

std::string_view trim_unicode_end(std::string_view s) {
  size_t end = s.size();
  while (end > 0) {
    size_t start = end - 1;  // step back to the start of the last scalar
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    size_t pos = start;
    const char32_t c = decode_utf8_at(s, pos);
    // If the decode does not end exactly at end, the tail is a broken sequence, and trimming stops
    // there rather than cutting into it.
    if (pos != end || !is_unicode_white_space(c)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim_unicode(std::string_view s) { return trim_unicode_end(trim_unicode_start(s)); }

// Adding 32 maps A to Z onto a to z; bytes of 0x80 and above are left alone.
static char ascii_lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower_char(a[i]) != ascii_lower_char(b[i])) return false;
  return true;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = ascii_lower_char(c);
  return out;
}

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix);
}

bool ends_with_ascii_ci(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && ascii_iequals(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace qv
