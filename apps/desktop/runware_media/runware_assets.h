#pragma once
// An episode's asset folder, <app data>/productions/{episodeId}/assets/{sourceRevision}. Per asset
// and format: the stored image "{name}.{ext}" (its existence is the cache) and the downloaded bytes
// before their rename, ".{name}.{ext}.pending". Nothing here deletes a stored image.
#include <filesystem>
#include <optional>
#include <string_view>

#include "apps/desktop/bridge/args.h"
#include "apps/desktop/bridge/replies.h"
#include "apps/desktop/core/error.h"

namespace qv::runware {

std::filesystem::path asset_folder(const std::filesystem::path& app_data, const bridge::RunwareImageRequest& request);
std::filesystem::path final_image_path(const std::filesystem::path& folder, std::string_view asset_name,
                                       std::string_view extension);
std::filesystem::path pending_image_path(const std::filesystem::path& folder, std::string_view asset_name,
                                         std::string_view extension);

// The stored image of the asset as a cached result (png, then jpg, then webp), after renaming a
// finished pending file of the same format into place; none when nothing is stored.
Result<std::optional<bridge::RunwareImageResult>> find_cached_runware_asset(const std::filesystem::path& folder,
                                                                            const bridge::RunwareImageRequest& request);

// Writes downloaded bytes (already format-checked as `extension`) to the pending file, flushed,
// and renames it to the stored name; fails when that name is taken. Returns the stored path.
Result<std::filesystem::path> store_runware_image(const std::filesystem::path& folder, std::string_view asset_name,
                                                  std::string_view extension, std::string_view bytes);

}  // namespace qv::runware
