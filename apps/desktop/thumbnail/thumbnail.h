#pragma once
// Episode thumbnails: the middle source image rendered by FFmpeg into a PNG of the episode
// format's exact size, kept in the checkpoint folder of its source revision and reused after a
// fresh check.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "apps/desktop/core/error.h"
#include "render-engine/source_asset.h"

namespace qv::thumbnail {

struct ThumbnailRequest {
  std::string episode_id;
  std::string source_revision;
  std::vector<std::filesystem::path> source_paths;
  std::string aspect_ratio;
  std::optional<std::filesystem::path> ffmpeg_path;
};

struct ThumbnailOutcome {
  std::filesystem::path output_path;  // canonical
  uint32_t width = 0;
  uint32_t height = 0;
  uint64_t bytes_written = 0;
  bool cached = false;
  std::filesystem::path source_path;  // canonical, as validated
};

inline constexpr char kThumbnailName[] = "episode-thumbnail.png";
inline constexpr char kLegacyTemporaryName[] = "episode-thumbnail.tmp.png";

Result<void> validate_thumbnail_request(const ThumbnailRequest& request);
Result<std::vector<render::ValidatedAsset>> validate_thumbnail_sources(const std::vector<std::filesystem::path>& paths);
Result<void> verify_thumbnail_png(const std::filesystem::path& ffmpeg, const std::filesystem::path& png,
                                  uint32_t width, uint32_t height);
std::vector<std::string> build_thumbnail_args(const std::filesystem::path& source, const std::filesystem::path& output,
                                              uint32_t width, uint32_t height);
Result<ThumbnailOutcome> thumbnail_result(const std::filesystem::path& png, const std::filesystem::path& source,
                                          uint32_t width, uint32_t height, bool cached);
Result<ThumbnailOutcome> render_episode_thumbnail(const std::filesystem::path& app_data_dir,
                                                  const ThumbnailRequest& request);

}  // namespace qv::thumbnail
