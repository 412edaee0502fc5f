#pragma once
// The local checks of an upload request, run by the preflight and again by the upload before it
// touches the network. Blocking file access.
#include <cstdint>
#include <filesystem>
#include <string>

#include "apps/desktop/bridge/args.h"
#include "apps/desktop/core/error.h"

namespace qv::youtube {

inline constexpr size_t kMaxTitleCharacters = 100;
inline constexpr size_t kMaxDescriptionCharacters = 5000;
inline constexpr uint64_t kMinVideoBytes = 12;
inline constexpr uint64_t kMaxVideoBytes = uint64_t{1} << 38;
inline constexpr uint64_t kMaxThumbnailBytes = 2'000'000;

// The finished MP4's size in bytes, or the first failing check's text.
Result<uint64_t> validate_youtube_upload_request(const bridge::YouTubeUploadRequest& request);
// The thumbnail's bytes (a PNG of at most 2,000,000 bytes), or the failing check's text.
Result<std::string> read_upload_thumbnail(const std::filesystem::path& path);
// "mp4" in any ASCII case after the last dot of the file name (a leading dot alone is no extension).
bool has_mp4_extension(const std::filesystem::path& path);

}  // namespace qv::youtube
