/*
 * Renders and caches one PNG thumbnail per episode and source revision. render_episode_thumbnail
 * validates the request and every source, then picks the middle source and the format size. It
 * returns an existing file as a cached result only if the file passes verify_thumbnail_png.
 * Otherwise it clears invalid and leftover files, renders with FFmpeg into a uuid-named temporary,
 * verifies it, and renames it into place. Temporaries being written by calls in this process are
 * recorded in g_running under g_running_mutex, so the stale sweep of a concurrent call skips them.
 */
#include "apps/desktop/thumbnail/thumbnail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include "apps/desktop/core/crypto.h"
#include "apps/desktop/core/files.h"
#include "apps/desktop/core/fill.h"
#include "platform/process/process.h"
#include "render-engine/episode_edit.h"
#include "render-engine/ffmpeg_run.h"
#include "render-engine/image_decode.h"
#include "render-engine/locate.h"

namespace qv::thumbnail {
namespace fs = std::filesystem;
using render::AssetKind;
using render::ValidatedAsset;

namespace {

// Turns an errno value into the system's message text, which is used as the inner error.
std::string os_text(int err) { return std::strerror(err); }

struct Format {
  std::string_view ratio;
  uint32_t width, height;
};
// The only supported ratios; matching is exact text comparison, so "16 :9" or "4:3" find no entry.
constexpr Format kFormats[] = {{"16:9", 1280, 720}, {"9:16", 720, 1280}, {"1:1", 1080, 1080}};

const Format* find_format(std::string_view ratio) {
  for (const auto& f : kFormats)
    if (f.ratio == ratio) return &f;
  return nullptr;
}

// lstat does not follow links, so a dangling symlink at the path still counts as present and gets
// removed.
bool anything_at(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// remove_all also clears a directory that sits where a file is expected.
Result<void> remove_entry(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
  if (ec) return fail(ec.message());
  return {};
}

// Temporaries of interrupted renders ("episode-thumbnail.tmp-<uuid>.png"); a running render's
// own is left alone.
std::mutex g_running_mutex;
// Full paths of the temporaries being written by calls in this process.
std::set<fs::path> g_running;

bool is_stale_temporary_name(std::string_view name) {
  constexpr std::string_view prefix = "episode-thumbnail.tmp-", suffix = ".png";
  // The name must be exactly 22 + 36 + 4 = 62 characters, with the prefix and the .png suffix.
  if (name.size() != prefix.size() + 36 + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
    return false;
  std::string_view id = name.substr(prefix.size(), 36);
  for (size_t i = 0; i < id.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    char c = id[i];
    // Dashes must sit at offsets 8, 13, 18 and 23, and every other character must be lowercase
    // hex, so uppercase ids are not treated as stale.
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

void remove_stale_temporaries(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  // The lock is held for the whole scan, so no call can register or release a temporary midway
  // through.
  std::lock_guard lock(g_running_mutex);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!is_stale_temporary_name(it->path().filename().native()) || g_running.contains(it->path())) continue;
    struct stat st {};
    // Only regular files are unlinked; symlinks and directories with a matching name stay, and
    // unlink errors are ignored.
    if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(it->path().c_str());
  }
}

// RAII registration: the path is in g_running from construction until the scope ends, including on
// early returns.
struct Running {
  fs::path path;
  explicit Running(fs::path p) : path(std::move(p)) {
    std::lock_guard lock(g_running_mutex);
    g_running.insert(path);
  }
  ~Running() {
    std::lock_guard lock(g_running_mutex);
    g_running.erase(path);
  }
};

}  // namespace

// The checks run in a fixed order: episode id, revision, source count (1 to 100 inclusive), then
// ratio. Only the first failure is reported.
Result<void> validate_thumbnail_request(const ThumbnailRequest& r) {
  if (auto ok = render::check_path_safe_key(r.episode_id, "Episode id"); !ok) return ok;
  if (auto ok = render::check_path_safe_key(r.source_revision, "Thumbnail source revision"); !ok) return ok;
  if (r.source_paths.empty() || r.source_paths.size() > 100)
    return fail("Thumbnail requires between 1 and 100 episode image assets");
  if (!find_format(r.aspect_ratio)) return fail("Thumbnail aspect ratio is not supported");
  return {};
}

// Stops at the first path that fails validation and returns that error; the asset kind is not
// checked here.
Result<std::vector<ValidatedAsset>> validate_thumbnail_sources(const std::vector<fs::path>& paths) {
  std::vector<ValidatedAsset> out;
  for (const auto& p : paths) {
    auto a = render::validate_source_asset(p);
    if (!a) return std::unexpected(a.error());
    out.push_back(std::move(*a));
  }
  return out;
}

// scale with increase keeps the aspect ratio and covers the box, and crop trims to the exact size;
// for example, 320x240 to 1280x720 scales to 1280x960, then crop cuts 960 down to 720.
// -pattern_type none reads the path literally, and -update 1 writes a single image to the fixed
// output name.
std::vector<std::string> build_thumbnail_args(const fs::path& source, const fs::path& output, uint32_t w, uint32_t h) {
  return {"-hide_banner", "-loglevel", "error", "-xerror", "-nostdin", "-y", "-f", "image2", "-pattern_type", "none",
          "-i", render::ffmpeg_path_arg(source),
          "-vf",
          fill("scale={}:{}:force_original_aspect_ratio=increase:flags=lanczos,crop={}:{},setsar=1,"
               "eq=contrast=1.03:saturation=1.05,format=rgba",
               w, h, w, h),
          "-frames:v", "1", "-update", "1", render::ffmpeg_path_arg(output)};
}

// Cheap checks run before decoding: a regular file of at least 33 bytes, the PNG signature, IHDR
// at offset 12, and width and height at offsets 16 and 20. Only then is FFmpeg run to decode one
// frame into the null muxer under the probe time limit.
Result<void> verify_thumbnail_png(const fs::path& ffmpeg, const fs::path& png, uint32_t width, uint32_t height) {
  struct stat st {};
  if (::stat(png.c_str(), &st) != 0) return fail(Error(os_text(errno)).context("Thumbnail checkpoint is missing"));
  if (!S_ISREG(st.st_mode) || st.st_size < 33) return fail("Thumbnail checkpoint is not a complete PNG");
  unsigned char head[24] = {};
  if (auto read = render::read_file_head(png, head); !read) return read;
  static const unsigned char sig[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  if (std::memcmp(head, sig, 8) != 0 || std::memcmp(head + 12, "IHDR", 4) != 0)
    return fail("Thumbnail checkpoint is not a PNG");
  // Big-endian read; for example, the bytes 00 00 05 00 give 1280.
  auto be32 = [&](int off) {
    return (uint32_t{head[off]} << 24) | (uint32_t{head[off + 1]} << 16) | (uint32_t{head[off + 2]} << 8) |
           uint32_t{head[off + 3]};
  };
  if (be32(16) != width || be32(20) != height)
    return fail("Thumbnail checkpoint dimensions do not match the episode format");
  auto run = process::run_capture(ffmpeg.native(),
                                  {"-hide_banner", "-loglevel", "error", "-xerror", "-f", "image2", "-pattern_type", "none", "-i",
                                   render::ffmpeg_path_arg(png),
                                   "-frames:v", "1", "-f", "null", "-"},
                                  render::kProbeTimeLimit, render::kDiagnosticsTailBytes);
  // A launch failure is kept as a wrapped error, while a timeout or non-zero exit gives a fixed
  // message.
  if (!run) return fail(std::move(run.error()).context("Could not decode thumbnail checkpoint"));
  if (run->timed_out || !run->status.success()) return fail("Thumbnail checkpoint is not a decodable PNG");
  return {};
}

Result<ThumbnailOutcome> thumbnail_result(const fs::path& png, const fs::path& source, uint32_t width,
                                          uint32_t height, bool cached) {
  // The canonical path and the current file size make up the outcome.
  auto canonical = render::canonical_path(png);
  if (!canonical) return std::unexpected(canonical.error());
  struct stat st {};
  if (::stat(canonical->c_str(), &st) != 0) return fail(os_text(errno));
  return ThumbnailOutcome{*canonical, width, height, static_cast<uint64_t>(st.st_size), cached, source};
}

Result<ThumbnailOutcome> render_episode_thumbnail(const fs::path& app_data_dir, const ThumbnailRequest& request) {
  if (auto ok = validate_thumbnail_request(request); !ok) return std::unexpected(ok.error());
  auto sources = validate_thumbnail_sources(request.source_paths);
  if (!sources) return std::unexpected(sources.error());
  // Runs only after every source validated, so the kind error appears only when all paths are
  // valid assets.
  for (const auto& s : *sources)
    if (s.kind != AssetKind::Image) return fail("Thumbnail sources must be PNG, JPEG, or WebP images");
  // Middle index is size / 2: for example, 1 source gives index 0 and 4 sources give index 2.
  const ValidatedAsset& chosen = (*sources)[sources->size() / 2];
  // Never null here, because validate_thumbnail_request already rejected unknown ratios.
  const Format* format = find_format(request.aspect_ratio);
  auto ffmpeg = render::locate_ffmpeg(request.ffmpeg_path);
  if (!ffmpeg) return std::unexpected(ffmpeg.error());

  const fs::path folder = app_data_dir / "productions" / request.episode_id / "thumbnail" / request.source_revision;
  {
    std::error_code ec;
    create_private_directories(folder, ec);
    if (ec) return fail(Error(ec.message()).context("Could not create thumbnail checkpoint directory"));
  }
  const fs::path final_png = folder / kThumbnailName;
  struct stat st {};
  // Reuse requires a regular file that verifies at the current format's size. The reported source
  // is this request's middle, even if an earlier request rendered the file.
  if (::stat(final_png.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      verify_thumbnail_png(*ffmpeg, final_png, format->width, format->height))
    return thumbnail_result(final_png, chosen.canonical_path, format->width, format->height, true);
  // Whatever else occupies the final name is removed before rendering, whether an invalid PNG, a
  // directory or a link.
  if (anything_at(final_png))
    if (auto ok = remove_entry(final_png); !ok)
      return fail(std::move(ok.error()).context("Could not replace invalid thumbnail checkpoint"));
  const fs::path legacy_temp = folder / kLegacyTemporaryName;
  if (anything_at(legacy_temp))
    if (auto ok = remove_entry(legacy_temp); !ok)
      return fail(std::move(ok.error()).context("Could not clear incomplete thumbnail"));

  remove_stale_temporaries(folder);
  // Only the chosen source is decoded, so a broken image that is not the middle is not detected
  // here.
  if (auto ok = render::check_image_decodes(*ffmpeg, chosen.canonical_path); !ok) return std::unexpected(ok.error());

  // A temporary name of its own: two calls for one revision never write the same file.
  auto uuid = random_uuid_v4();
  if (!uuid) return std::unexpected(uuid.error());
  const fs::path temp = folder / fill("episode-thumbnail.tmp-{}.png", *uuid);
  // Registered before FFmpeg creates the file, so a concurrent sweep cannot delete it while it is
  // being written.
  Running running(temp);
  auto run = process::run_capture(ffmpeg->native(),
                                  build_thumbnail_args(chosen.canonical_path, temp, format->width, format->height),
                                  std::nullopt, render::kDiagnosticsTailBytes);
  // Each failure path unlinks the temporary before returning, so no partial file is left in the
  // folder.
  if (!run) {
    ::unlink(temp.c_str());
    return fail(std::move(run.error()).context("Could not launch FFmpeg for thumbnail"));
  }
  if (!run->status.success()) {
    ::unlink(temp.c_str());
    return fail(fill("Thumbnail render failed: {}", render::diagnostics_text(run->err)));
  }
  if (auto ok = verify_thumbnail_png(*ffmpeg, temp, format->width, format->height); !ok) {
    ::unlink(temp.c_str());
    return std::unexpected(ok.error());
  }
  (void)::chmod(temp.c_str(), kPrivateFileMode);  // FFmpeg made it with the usual mode
  (void)fsync_path(temp);
  // Both paths are in the same folder, so rename replaces the final name in one atomic step.
  if (::rename(temp.c_str(), final_png.c_str()) != 0) {
    int e = errno;
    ::unlink(temp.c_str());
    return fail(Error(os_text(e)).context("Could not finalize thumbnail checkpoint"));
  }
  (void)fsync_directory(folder);
  return thumbnail_result(final_png, chosen.canonical_path, format->width, format->height, false);
}

}  // namespace qv::thumbnail
