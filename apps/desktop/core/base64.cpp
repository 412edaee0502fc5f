/*
 * Encodes bytes as base64 or base64url and decodes them strictly. Both public pairs share one
 * encoder and one decoder, which differ only in the alphabet and in whether padding is written or
 * required. Decoding uses a 256-entry reverse table built once per alphabet: it first checks and
 * strips the '=' padding, then gathers 6-bit groups into bytes.
 */
#include "apps/desktop/core/base64.h"

#include <array>

namespace qv {
namespace {

constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::string_view in, const char* alphabet, bool pad) {
  std::string out;
  // Four output characters per started group of three bytes, e.g. 4 input bytes reserve (4 + 2) /
  // 3 * 4 = 8.
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  const auto u = [&](size_t k) { return static_cast<unsigned char>(in[k]); };
  // Each whole three-byte group becomes four characters, taken 6 bits at a time from the top of a
  // 24-bit value.
  for (; i + 3 <= in.size(); i += 3) {
    const uint32_t v = (u(i) << 16) | (u(i + 1) << 8) | u(i + 2);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  // rest is 0, 1 or 2: one leftover byte needs 2 characters (12 bits hold its 8) and two need 3,
  // followed by "==" or "=" when padding.
  const size_t rest = in.size() - i;
  if (rest == 1) {
    const uint32_t v = u(i) << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    const uint32_t v = (u(i) << 16) | (u(i + 1) << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

std::array<int8_t, 256> table_for(const char* alphabet) {
  // Every byte outside the alphabet maps to -1, which decode_body rejects.
  std::array<int8_t, 256> t{};
  t.fill(-1);
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
  return t;
}

// Decodes unpadded data; refuses a length of 1 mod 4 and non-zero trailing bits.
std::optional<std::string> decode_body(std::string_view in, const std::array<int8_t, 256>& t) {
  // A length of 1 mod 4 leaves a last group of only 6 bits, too few for a byte.
  if (in.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(in.size() / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (char ch : in) {
    const int8_t v = t[static_cast<unsigned char>(ch)];
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    // acc is never cleared; older bits shift out of the top, and only its low 14 bits are ever
    // read, since bits stays below 14.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // Two trailing characters leave 4 spare bits and three leave 2; they must be zero, so each byte
  // string has exactly one accepted encoding.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::optional<std::string> decode(std::string_view in, const std::array<int8_t, 256>& t, bool padding_required) {
  size_t pad = 0;
  while (pad < 2 && pad < in.size() && in[in.size() - 1 - pad] == '=') ++pad;
  // At most two trailing '=' are counted; padded text, and any text for plain base64, must have a
  // length that is a multiple of 4.
  if (pad > 0 || padding_required) {
    if (in.size() % 4 != 0) return std::nullopt;
  }
  const std::string_view body = in.substr(0, in.size() - pad);
  if (pad > 0) {
    // The body length fixes the padding: a 6-character body is 2 mod 4 and expects exactly 2 '=',
    // while a body that is a multiple of 4 expects none.
    const size_t expected_pad = (4 - body.size() % 4) % 4;
    if (expected_pad != pad) return std::nullopt;
  }
  // An '=' inside the body stays there and fails the table lookup.
  return decode_body(body, t);
}

}  // namespace

std::string base64_encode(std::string_view bytes) { return encode(bytes, kStd, true); }
std::string base64url_encode(std::string_view bytes, bool pad) { return encode(bytes, kUrl, pad); }

std::optional<std::string> base64_decode(std::string_view text) {
  // Built once, on the first call.
  static const auto t = table_for(kStd);
  return decode(text, t, true);
}

std::optional<std::string> base64url_decode(std::string_view text) {
  static const auto t = table_for(kUrl);
  return decode(text, t, false);
}

}  // namespace qv
