#pragma once
// Small, valid image files for the provider fakes and the tests. Test support only.
#include <cstdint>
#include <string>

namespace qv::testkit {

// A whole, decodable PNG of the given size (white, 1-bit grey, uncompressed deflate blocks).
std::string make_png(uint32_t width, uint32_t height);
// A JPEG, WebP and GIF head: the leading bytes that identify the format, then filler.
std::string make_jpeg_head();
std::string make_webp_head();
std::string make_gif_head();

}  // namespace qv::testkit
