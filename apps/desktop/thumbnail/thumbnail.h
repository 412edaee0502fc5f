#pragma once
// Episode thumbnails: the middle source image rendered by FFmpeg into a PNG of the episode
// format's exact size, kept in the checkpoint folder of its source revision and reused after a
// fresh check.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "apps/desktop/bridge/args.h"
#include "apps/desktop/bridge/replies.h"
#include "apps/desktop/core/error.h"
#include "render-engine/source_asset.h"

namespace qv::thumbnail {

// The command's argument and reply records; the reply's paths are canonical (the source as
// validated).
using bridge::ThumbnailRequest;
using ThumbnailOutcome = bridge::ThumbnailResult;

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
