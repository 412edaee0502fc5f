/*
 * Checks that bytes look like a PNG and reads its width and height from the first chunk. It also
 * names the per-output lock and the write temporaries. It writes an image by creating a uniquely
 * named temporary beside the target and renaming it over the target. The output-path rules run
 * again inside the write, so a target that changed since the caller checked it is refused before
 * anything is created. When the rename fails, the temporary is removed and the error says whether
 * an earlier file stood at the target.
 */
#include "apps/desktop/openai_images/generated_image_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "apps/desktop/core/crypto.h"
#include "apps/desktop/core/files.h"
#include "apps/desktop/openai_images/image_rules.h"

namespace qv::images {

namespace {

constexpr unsigned char kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// Reads four bytes starting at `at` as a big-endian number, so the caller must ensure at + 4 does
// not pass the end. Example: bytes 00 00 06 00 give ((0<<8|0)<<8|6)<<8|0 = 1536.
uint32_t big_endian_u32(std::string_view bytes, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

}  // namespace

// Example: /home/u/pics/hero.png gives /home/u/pics/.hero.png.lock, in the same folder, so every
// call for that output finds the same lock.
std::filesystem::path image_lock_path(const std::filesystem::path& output) {
  return output.parent_path() / ("." + output.filename().string() + ".lock");
}

// Matches only the prefix and suffix that write_generated_image gives its temporaries, so other
// .tmp files in the folder do not match.
bool is_generated_image_temporary(std::string_view name) {
  return name.starts_with(".quorvane-") && name.ends_with(".png.tmp");
}

// The 24-byte minimum covers the signature (bytes 0–7), the first chunk's length and type (8–15)
// and the two size fields (16–23), so big_endian_u32 never reads past the end.
Result<PngSize> check_png_image(std::string_view bytes) {
  if (bytes.size() < 24 || bytes.substr(0, 8) != std::string_view(reinterpret_cast<const char*>(kPngSignature), 8) ||
      bytes.substr(12, 4) != "IHDR") {
    return fail(std::string(kNotPng));
  }
  const PngSize size{big_endian_u32(bytes, 16), big_endian_u32(bytes, 20)};
  if (size.width == 0 || size.height == 0) return fail(std::string(kPngZeroDimension));
  return size;
}

Result<void> write_generated_image(const std::filesystem::path& path, std::string_view bytes, bool overwrite) {
  // The caller's check may be stale by now; running it again refuses a target that has since
  // become a folder, a link or, without overwrite, an existing file.
  if (auto allowed = check_image_output_path(path, overwrite); !allowed) return fail(std::move(allowed.error()));
  const std::filesystem::path parent = path.parent_path();
  if (parent.empty()) return fail(std::string(kOutputNoParent));
  // A fresh UUID for each write keeps concurrent writes and leftover temporaries in one folder
  // from sharing a name.
  QV_TRY(uuid, random_uuid_v4(), "Could not write generated image");
  const std::filesystem::path temp = parent / (".quorvane-" + uuid + ".png.tmp");
  if (auto written = write_file_new(temp, bytes); !written) {
    return fail(std::move(written.error()).context("Could not write generated image"));
  }
  struct stat st {};
  // Taken before the rename only to choose the error text; a failed lstat counts as no earlier
  // image.
  const bool replacing = ::lstat(path.c_str(), &st) == 0;
  // One rename over the target: when it fails, the earlier image is still there.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    // errno is saved first because the remove below may change it.
    const int err = errno;
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return fail(Error(errno_text(err))
                    .context(replacing ? "Could not replace existing generated image" : "Could not finalize generated image"));
  }
  (void)fsync_directory(parent);  // the image is in place; a folder flush failure changes nothing for the page
  return {};
}

}  // namespace qv::images
