#pragma once
// Reads a season outline or screenplay file that the creator chose: a regular .txt, .md or
// .markdown file of 1 byte to 1 MiB holding UTF-8 text, answered whole and unchanged.
#include <cstdint>
#include <filesystem>
#include <string>

#include "apps/desktop/core/error.h"

namespace qv::library {

inline constexpr uint64_t kSeasonOutlineMaxBytes = 1'048'576;

// The error is the page's text.
Result<std::string> read_season_outline(const std::filesystem::path& path);

}  // namespace qv::library
