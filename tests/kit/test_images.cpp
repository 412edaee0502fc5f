/*
 * Builds small image files byte by byte: make_png assembles a complete PNG from chunks framed by
 * put_chunk, and the other makers return a format's leading bytes padded with zeros.
 */
#include "tests/kit/test_images.h"

#include <algorithm>
#include <array>

namespace qv::testkit {

namespace {

// Table-driven CRC-32, as PNG chunks require; the table is filled once, on first call.
uint32_t crc32(const std::string& bytes) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void put_u32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

// The length counts only the data, while the CRC covers the four type bytes plus the data.
void put_chunk(std::string& out, const char* type, const std::string& data) {
  put_u32(out, static_cast<uint32_t>(data.size()));
  std::string typed = std::string(type, 4) + data;
  out += typed;
  put_u32(out, crc32(typed));
}

}  // namespace

std::string make_png(uint32_t width, uint32_t height) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  put_u32(ihdr, width);
  put_u32(ihdr, height);
  ihdr += std::string("\x01\x00\x00\x00\x00", 5);  // 1-bit greyscale, deflate, no filter method, no interlace
  put_chunk(png, "IHDR", ihdr);

  // Each row packs eight 1-bit pixels per byte, all set, after a filter byte; width 10 gives 2
  // bytes per row, so height 3 yields 9 raw bytes.
  const size_t row_bytes = (width + 7) / 8;
  std::string raw;
  raw.reserve((row_bytes + 1) * height);
  for (uint32_t y = 0; y < height; ++y) {
    raw += '\0';  // filter type none
    raw.append(row_bytes, '\xFF');
  }
  std::string zlib("\x78\x01", 2);
  // Stored deflate blocks of at most 65535 bytes carry a final flag, then a little-endian length
  // and its complement; 100000 raw bytes become blocks of 65535 and 34465, and an empty image
  // enters once to emit one empty final block.
  for (size_t at = 0; at < raw.size() || raw.empty(); at += 65535) {
    const size_t n = std::min<size_t>(65535, raw.size() - at);
    const bool last = at + n >= raw.size();
    zlib += static_cast<char>(last ? 1 : 0);
    zlib += static_cast<char>(n & 0xFF);
    zlib += static_cast<char>(n >> 8);
    zlib += static_cast<char>(~n & 0xFF);
    zlib += static_cast<char>((~n >> 8) & 0xFF);
    zlib.append(raw, at, n);
    if (last) break;
  }
  // zlib's Adler-32 of the uncompressed bytes, appended big-endian after the blocks.
  uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  put_u32(zlib, (b << 16) | a);
  put_chunk(png, "IDAT", zlib);
  put_chunk(png, "IEND", "");
  return png;
}

namespace {
template <size_t N>
std::string head(const char (&literal)[N], size_t filler) {
  // N - 1 drops the literal's terminating NUL, and the explicit length keeps its embedded zero
  // bytes.
  return std::string(literal, N - 1) + std::string(filler, '\0');
}
}  // namespace

std::string make_jpeg_head() { return head("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00", 64); }
std::string make_webp_head() { return head("RIFF\x24\x00\x00\x00WEBPVP8 ", 64); }
std::string make_gif_head() { return head("GIF89a\x01\x00\x01\x00\x00\x00\x00", 16); }

}  // namespace qv::testkit
