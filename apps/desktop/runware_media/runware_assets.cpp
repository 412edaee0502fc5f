/*
 * Lays out an episode's asset folder by name and keeps its files consistent across crashes. A
 * downloaded image is written whole under a hidden pending name and then renamed to its stored
 * name, so the stored name appears only with complete bytes. find_cached_runware_asset first
 * finishes any pending rename left behind, then checks the stored file's kind, size and sniffed
 * format before answering from it. The paid task's answer lives in a small JSON file beside the
 * image until the image is stored or found. Existence checks go through stat, which follows links.
 */
#include "apps/desktop/runware_media/runware_assets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "apps/desktop/core/files.h"
#include "apps/desktop/core/text.h"
#include "apps/desktop/json/json.h"
#include "apps/desktop/runware_media/runware_rules.h"

namespace qv::runware {

namespace {

// Tried in this order, so when several formats are stored png wins; each extension also names the
// pending file that may be recovered.
constexpr std::string_view kExtensions[] = {"png", "jpg", "webp"};

// A dangling link counts as absent because stat follows it, and any stat failure, not only a
// missing file, reads as false.
bool exists_following_links(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// True only when the path or its link target is a regular file, so a directory or FIFO at the
// pending name is never read.
bool is_regular_following_links(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A finished download whose rename never happened: moved into place when it holds a whole image
// of this format. An empty or cut-off one can only be a write a crash broke off (an earlier version
// wrote this file in place): it is removed, so that the image is fetched again.
Result<void> recover_pending(const std::filesystem::path& final_path, const std::filesystem::path& pending,
                             std::string_view extension) {
  // Capped at kMaxImageBytes; an oversized pending file is left untouched, neither renamed nor
  // removed.
  auto read = read_file_capped(pending, kMaxImageBytes);
  if (!read) return fail(std::move(read.error()).context("Could not validate pending Runware asset"));
  if (read->too_large) return {};
  auto format = sniff_runware_image(read->bytes);
  // Removed when the bytes are no recognised format, or are this format but stop short of its end;
  // a whole image of another format is left in place below.
  if (!format || (*format == extension && !is_whole_image(read->bytes, extension))) {
    // A pending file that is already gone counts as removed.
    if (::unlink(pending.c_str()) != 0 && errno != ENOENT) {
      return fail(Error(errno_text(errno)).context("Could not validate pending Runware asset"));
    }
    return {};
  }
  if (*format != extension) return {};
  // If rename fails the pending file stays, so a later call can try the rename again.
  if (::rename(pending.c_str(), final_path.c_str()) != 0) {
    return fail(Error(errno_text(errno)).context("Could not finalize pending Runware asset checkpoint"));
  }
  return {};
}

// Reads four bytes at `at` as little-endian: i runs 3 down to 0, so bytes 01 02 03 04 give
// 0x04030201. The caller must keep at + 4 within the size.
uint32_t little_endian_u32(std::string_view bytes, size_t at) {
  uint32_t v = 0;
  for (size_t i = 4; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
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
  // For asset hero and png this gives .hero.png.pending; the leading dot keeps it apart from the
  // stored hero.png.
  return folder / ("." + std::string(asset_name) + "." + std::string(extension) + ".pending");
}

std::filesystem::path asset_lock_path(const std::filesystem::path& folder, std::string_view asset_name) {
  return folder / ("." + std::string(asset_name) + ".lock");
}

std::filesystem::path kept_task_path(const std::filesystem::path& folder, std::string_view asset_name) {
  return folder / ("." + std::string(asset_name) + ".task.json");
}

// For asset hero, .hero.x.tmp matches, while .hero.png.pending and hero.png do not.
bool is_asset_temporary(std::string_view file_name, std::string_view asset_name) {
  const std::string prefix = "." + std::string(asset_name) + ".";
  return file_name.starts_with(prefix) && file_name.ends_with(".tmp");
}

bool is_whole_image(std::string_view bytes, std::string_view extension) {
  if (extension == "png") {
    // Twelve bytes: a zero chunk length, the IEND type and its CRC. The explicit length of 12
    // excludes the literal's terminating NUL.
    static constexpr char kIend[] = "\0\0\0\0IEND\xAE\x42\x60\x82";
    return bytes.ends_with(std::string_view(kIend, 12));
  }
  // The four-byte minimum refuses a bare end marker that could not also hold a start.
  if (extension == "jpg") return bytes.size() >= 4 && bytes.ends_with("\xFF\xD9");
  // RIFF stores at offset 4 the size of everything after its first 8 bytes, so a 1000-byte file
  // must carry 992. The 12-byte minimum keeps that read in range, and the 64-bit sum cannot wrap.
  if (extension == "webp") return bytes.size() >= 12 && uint64_t{little_endian_u32(bytes, 4)} + 8 == bytes.size();
  return false;
}

Result<void> keep_task(const std::filesystem::path& folder, std::string_view asset_name, const KeptTask& task) {
  QV_TRY(text, json::to_json_text(task), "Could not keep the Runware task answer");
  return write_file_atomic(kept_task_path(folder, asset_name), text);
}

std::optional<KeptTask> read_kept_task(const std::filesystem::path& folder, std::string_view asset_name) {
  // Capped at 64 KiB. A failed read, including no kept file, returns none and touches nothing,
  // while an oversized or unparsable file is removed.
  auto read = read_file_capped(kept_task_path(folder, asset_name), 64 * 1024);
  if (!read) return std::nullopt;
  std::optional<KeptTask> task;
  if (!read->too_large) {
    if (auto parsed = json::read_from_json_text<KeptTask>(read->bytes)) task = std::move(*parsed);
  }
  if (!task) forget_task(folder, asset_name);  // unreadable: a new task buys the image again
  return task;
}

void forget_task(const std::filesystem::path& folder, std::string_view asset_name) {
  ::unlink(kept_task_path(folder, asset_name).c_str());
}

Result<std::optional<bridge::RunwareImageResult>> find_cached_runware_asset(const std::filesystem::path& folder,
                                                                            const bridge::RunwareImageRequest& request) {
  const std::string name(trim_unicode(request.asset_name));
  for (std::string_view extension : kExtensions) {
    const std::filesystem::path final_path = final_image_path(folder, name, extension);
    const std::filesystem::path pending = pending_image_path(folder, name, extension);
    // Recovery happens only while the stored name is free, so a pending file never replaces a
    // stored image.
    if (!exists_following_links(final_path) && is_regular_following_links(pending)) {
      if (auto recovered = recover_pending(final_path, pending, extension); !recovered) {
        return fail(std::move(recovered.error()));
      }
    }
    // A file_kind failure is treated like a missing file, and the search moves on to the next
    // format.
    auto kind = file_kind(final_path);
    if (!kind || *kind == FileKind::missing) continue;
    // Anything but a regular file (a link, a folder, a FIFO that would block a read) is refused.
    std::error_code ec;
    // An empty file or an unreadable size fails the whole call instead of falling through to
    // another format.
    if (*kind != FileKind::regular || std::filesystem::file_size(final_path, ec) == 0 || ec) {
      return fail("A cached Runware asset is not a safe regular file");
    }
    auto read = read_file_capped(final_path, kMaxImageBytes);
    if (!read) return fail(std::move(read.error()).context("Could not validate cached Runware asset"));
    if (read->too_large) return fail("A cached Runware asset failed validation");
    auto format = sniff_runware_image(read->bytes);
    if (!format) return fail(std::move(format.error()));
    if (*format != extension) return fail("A cached Runware asset failed validation");

    forget_task(folder, name);  // a crash after the store left it: the image is here
    bridge::RunwareImageResult cached;
    cached.output_path = final_path;
    cached.width = request.width;
    cached.height = request.height;
    cached.provider = "runware";
    cached.model = std::string(kModel);
    // The request id marks the reuse, for example "cached:hero", and no cost is charged for it.
    cached.request_id = "cached:" + name;
    cached.actual_cost_cents = 0;
    cached.budget_exceeded = false;
    cached.cached = true;
    return cached;
  }
  // None of the three formats is stored, so the caller goes on to generate the image.
  return std::optional<bridge::RunwareImageResult>{};
}

Result<std::filesystem::path> store_runware_image(const std::filesystem::path& folder, std::string_view asset_name,
                                                  std::string_view extension, std::string_view bytes) {
  const std::filesystem::path final_path = final_image_path(folder, asset_name, extension);
  const std::filesystem::path pending = pending_image_path(folder, asset_name, extension);
  // Refuses to replace a stored image, because nothing here deletes one.
  if (exists_following_links(final_path)) return fail("A generated asset with this name already exists");
  // Whole or not at all under the pending name: a crash part-way leaves only a temporary.
  if (auto written = write_file_atomic(pending, bytes); !written) {
    return fail(std::move(written.error()).context("Could not checkpoint the generated Runware image"));
  }
  // On a failed rename the pending copy is removed so that a later lookup does not recover it.
  // errno is saved first because remove may change it.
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
