#pragma once
// An episode's asset folder, <app data>/productions/{episodeId}/assets/{sourceRevision}. Per asset
// and format: the stored image "{name}.{ext}" (its existence is the cache) and the downloaded bytes
// before their rename, ".{name}.{ext}.pending", which only ever holds a whole download. Per asset:
// the lock of the one call at work on it, ".{name}.lock", and the paid task's answer kept until its
// image is stored, ".{name}.task.json". Nothing here deletes a stored image.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "apps/desktop/bridge/args.h"
#include "apps/desktop/bridge/replies.h"
#include "apps/desktop/core/error.h"
#include "apps/desktop/json/json.h"

namespace qv::runware {

std::filesystem::path asset_folder(const std::filesystem::path& app_data, const bridge::RunwareImageRequest& request);
std::filesystem::path final_image_path(const std::filesystem::path& folder, std::string_view asset_name,
                                       std::string_view extension);
std::filesystem::path pending_image_path(const std::filesystem::path& folder, std::string_view asset_name,
                                         std::string_view extension);
std::filesystem::path asset_lock_path(const std::filesystem::path& folder, std::string_view asset_name);
std::filesystem::path kept_task_path(const std::filesystem::path& folder, std::string_view asset_name);
// The temporaries of this asset's own writes (the pending image's and the kept answer's).
bool is_asset_temporary(std::string_view file_name, std::string_view asset_name);

// True when `bytes` of the sniffed `extension` end where that format says the image ends (PNG's
// IEND chunk, JPEG's end-of-image marker, WebP's RIFF length).
bool is_whole_image(std::string_view bytes, std::string_view extension);

// The paid task's answer, kept so that a call cut off during the download fetches the same image.
struct KeptTask {
  std::string task_uuid;
  std::string image_url;
  std::optional<std::string> image_uuid;
  uint32_t cost_cents = 0;

  static constexpr auto json_record() {
    using R = KeptTask;
    namespace j = json;
    return j::record<R>("KeptTask", j::UnknownKeys::skip, j::required("taskUUID", &R::task_uuid),
                        j::required("imageURL", &R::image_url), j::optional("imageUUID", &R::image_uuid),
                        j::required("costCents", &R::cost_cents));
  }
};
Result<void> keep_task(const std::filesystem::path& folder, std::string_view asset_name, const KeptTask& task);
// None when no answer is kept or the kept one cannot be read (it is then removed).
std::optional<KeptTask> read_kept_task(const std::filesystem::path& folder, std::string_view asset_name);
void forget_task(const std::filesystem::path& folder, std::string_view asset_name);

// The stored image of the asset as a cached result (png, then jpg, then webp), after renaming a
// finished pending file of the same format into place; none when nothing is stored. A pending file
// that is empty or not a whole image (a write cut off by a crash) is removed: the image is fetched
// again instead of being stored cut off.
Result<std::optional<bridge::RunwareImageResult>> find_cached_runware_asset(const std::filesystem::path& folder,
                                                                            const bridge::RunwareImageRequest& request);

// Writes downloaded bytes (already format-checked as `extension`) whole to the pending file
// (through a flushed temporary and a rename) and renames it to the stored name; fails when that
// name is taken. Returns the stored path.
Result<std::filesystem::path> store_runware_image(const std::filesystem::path& folder, std::string_view asset_name,
                                                  std::string_view extension, std::string_view bytes);

}  // namespace qv::runware
