#pragma once
// Checks of every source a render reads (scene images, soundtracks, rendered parts) and of every
// MP4 path a render writes. Read-only; safe on any thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "apps/desktop/core/error.h"

namespace qv::render {

enum class AssetKind : uint8_t { Image = 0, Audio = 1, Video = 2 };

struct ValidatedAsset {
  std::filesystem::path canonical_path;  // absolute, links resolved: what later steps open
  uint64_t size_bytes = 0;               // 1 .. 512 MiB
  AssetKind kind = AssetKind::Image;
};

inline constexpr uint64_t kMaxSourceAssetBytes = 536'870'912;

Result<ValidatedAsset> validate_source_asset(const std::filesystem::path& path);

// The longest path the system takes, in bytes (PATH_MAX less its terminating NUL).
inline constexpr size_t kMaxPathBytes = 4095;
// Refuses a path argument that the system would read differently or not at all, before any work:
// "{label} must not contain a NUL byte", "{label} must not be longer than 4095 bytes".
Result<void> check_path_argument(const std::filesystem::path& path, std::string_view label);
Result<void> validate_output_path(const std::filesystem::path& path);

// The text after the last dot of a file name; none for no dot or a name whose only dot leads.
std::optional<std::string> file_extension(std::string_view file_name);
// Reads exactly the first `head.size()` bytes of the file; a shorter file fails with
// "failed to fill whole buffer", a read error with the system's text.
Result<void> read_file_head(const std::filesystem::path& path, std::span<unsigned char> head);
// realpath(3): the absolute canonical path; the error is the system's text.
Result<std::filesystem::path> canonical_path(const std::filesystem::path& path);
// A path for messages: bytes that are not UTF-8 shown as U+FFFD.
std::string display_path(const std::filesystem::path& path);
// The form handed to FFmpeg and FFprobe: absolute, so a name starting with "-" or holding
// "pipe:" can never read as an option or a protocol.
std::string ffmpeg_path_arg(const std::filesystem::path& path);

}  // namespace qv::render
