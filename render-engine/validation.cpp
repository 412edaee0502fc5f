/*
 * Re-validates a finished MP4 and reports its canonical path, size and preset fields. It locates
 * ffmpeg first, then runs validate_rendered_mp4. Only after that does it canonicalise and stat the
 * file, and the first failing step's error is returned unchanged.
 */
#include "render-engine/validation.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "render-engine/locate.h"
#include "render-engine/quality.h"
#include "render-engine/source_asset.h"

namespace qv::render {

Result<RenderValidationReport> validate_episode_render_worker(const std::filesystem::path& output,
                                                              const RenderPreset& preset,
                                                              const std::optional<std::filesystem::path>& ffmpeg_path) {
  auto ffmpeg = locate_ffmpeg(ffmpeg_path);
  if (!ffmpeg) return std::unexpected(std::move(ffmpeg.error()));
  if (auto ok = validate_rendered_mp4(output, *ffmpeg, preset, false, 0); !ok) return std::unexpected(ok.error());
  auto canonical = canonical_path(output);
  if (!canonical) return std::unexpected(canonical.error());
  struct stat st {};
  // Stats the canonical path, not the path as given, so the size comes from the same file the
  // report names.
  if (::stat(canonical->c_str(), &st) != 0) return fail(std::strerror(errno));
  return RenderValidationReport{*canonical, static_cast<uint64_t>(st.st_size), preset.name, preset.width, preset.height,
                                preset.fps};
}

}  // namespace qv::render
