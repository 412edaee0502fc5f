#include "apps/desktop/runware_media/runware_assets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "apps/desktop/core/files.h"
#include "apps/desktop/core/text.h"
#include "apps/desktop/runware_media/runware_rules.h"

namespace qv::runware {

namespace {

constexpr std::string_view kExtensions[] = {"png", "jpg", "webp"};

bool exists_following_links(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool is_regular_following_links(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A finished download whose rename never happened: moved into place when it holds this format.
Result<void> recover_pending(const std::filesystem::path& final_path, const std::filesystem::path& pending,
                             std::string_view extension) {
  auto read = read_file_capped(pending, kMaxImageBytes);
  if (!read) return fail(std::move(read.error()).context("Could not validate pending Runware asset"));
  if (read->too_large) return {};
  auto format = sniff_runware_image(read->bytes);
  if (!format) return fail(std::move(format.error()));
  if (*format != extension) return {};
  if (::rename(pending.c_str(), final_path.c_str()) != 0) {
    return fail(Error(errno_text(errno)).context("Could not finalize pending Runware asset checkpoint"));
  }
  return {};
}

}  // namespace

std::filesystem::path asset_folder(const std::filesystem::path& app_data, const bridge::RunwareImageRequest& request) {
  return app_data / "productions" / request.episode_id / "assets" / request.source_revision;
}

std::filesystem::path final_image_path(const std::filesystem::path& folder, std::string_view asset_name,
                                       std::string_view extension) {
  return folder / (std::string(asset_name) + "." + std::string(extension));
}

std::filesystem::path pending_image_path(const std::filesystem::path& folder, std::string_view asset_name,
                                         std::string_view extension) {
  return folder / ("." + std::string(asset_name) + "." + std::string(extension) + ".pending");
}

Result<std::optional<bridge::RunwareImageResult>> find_cached_runware_asset(const std::filesystem::path& folder,
                                                                            const bridge::RunwareImageRequest& request) {
  const std::string name(trim_unicode(request.asset_name));
  for (std::string_view extension : kExtensions) {
    const std::filesystem::path final_path = final_image_path(folder, name, extension);
    const std::filesystem::path pending = pending_image_path(folder, name, extension);
    if (!exists_following_links(final_path) && is_regular_following_links(pending)) {
      if (auto recovered = recover_pending(final_path, pending, extension); !recovered) {
        return fail(std::move(recovered.error()));
      }
    }
    auto kind = file_kind(final_path);
    if (!kind || *kind == FileKind::missing) continue;
    // Anything but a regular file (a link, a folder, a FIFO that would block a read) is refused.
    std::error_code ec;
    if (*kind != FileKind::regular || std::filesystem::file_size(final_path, ec) == 0 || ec) {
      return fail("A cached Runware asset is not a safe regular file");
    }
    auto read = read_file_capped(final_path, kMaxImageBytes);
    if (!read) return fail(std::move(read.error()).context("Could not validate cached Runware asset"));
    if (read->too_large) return fail("A cached Runware asset failed validation");
    auto format = sniff_runware_image(read->bytes);
    if (!format) return fail(std::move(format.error()));
    if (*format != extension) return fail("A cached Runware asset failed validation");

    bridge::RunwareImageResult cached;
    cached.output_path = final_path;
    cached.width = request.width;
    cached.height = request.height;
    cached.provider = "runware";
    cached.model = std::string(kModel);
    cached.request_id = "cached:" + name;
    cached.actual_cost_cents = 0;
    cached.budget_exceeded = false;
    cached.cached = true;
    return cached;
  }
  return std::optional<bridge::RunwareImageResult>{};
}

Result<std::filesystem::path> store_runware_image(const std::filesystem::path& folder, std::string_view asset_name,
                                                  std::string_view extension, std::string_view bytes) {
  const std::filesystem::path final_path = final_image_path(folder, asset_name, extension);
  const std::filesystem::path pending = pending_image_path(folder, asset_name, extension);
  if (exists_following_links(final_path)) return fail("A generated asset with this name already exists");
  if (auto written = write_file_synced(pending, bytes); !written) {
    return fail(std::move(written.error()).context("Could not checkpoint the generated Runware image"));
  }
  if (::rename(pending.c_str(), final_path.c_str()) != 0) {
    const int err = errno;
    std::error_code ignored;
    std::filesystem::remove(pending, ignored);
    return fail(Error(errno_text(err)).context("Could not finalize the generated Runware image"));
  }
  (void)fsync_directory(folder);
  return final_path;
}

}  // namespace qv::runware
