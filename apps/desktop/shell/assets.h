#pragma once
// The embedded pages: every file of the page build, Brotli-compressed and compiled into the
// program, keyed by path, with the hash sources that the page's content security policy needs.
// The table is generated at build time (tools/embed_pages.cpp) and lives for the whole process.
#include <cstddef>
#include <span>
#include <string_view>

namespace qv::shell {

struct EmbeddedAsset {
  std::string_view path;                   // "/index.html", "/assets/index-<suffix>.js", ...
  std::span<const unsigned char> brotli;   // the stored Brotli stream
  std::size_t size;                        // decompressed bytes
};

// Hash sources that apply to one page only (besides the script-hash list).
struct PageHashes {
  std::string_view path;
  std::span<const std::string_view> hashes;
};

struct AssetTable {
  std::span<const EmbeddedAsset> entries;
  // 'sha256-<base64>' of each page script; applies to every HTML page served.
  std::span<const std::string_view> script_hashes;
  std::span<const PageHashes> page_hashes;
};

// The table compiled into this program.
const AssetTable& embedded_assets();

}  // namespace qv::shell
