#include "render-engine/image_decode.h"

#include <set>

#include "apps/desktop/core/fill.h"
#include "platform/process/process.h"
#include "render-engine/ffmpeg_run.h"

namespace qv::render {
namespace fs = std::filesystem;

Result<void> check_image_decodes(const fs::path& ffmpeg, const fs::path& image, std::chrono::milliseconds time_limit) {
  // One frame scaled to one grey pixel: exactly one byte on standard output proves a decode.
  auto run = process::run_capture(ffmpeg.native(),
                                  {"-hide_banner", "-loglevel", "error", "-xerror", "-nostdin", "-f", "image2",
                                   "-pattern_type", "none", "-i", ffmpeg_path_arg(image), "-frames:v", "1", "-vf",
                                   "scale=1:1", "-pix_fmt", "gray", "-f", "rawvideo", "-"},
                                  time_limit, kDiagnosticsTailBytes);
  const std::string text = fill("source image cannot be decoded: {}", display_path(image));
  if (!run) return fail(std::move(run.error()).context("launch FFmpeg to decode a source image").context(text));
  if (run->timed_out) return fail(text);
  if (!run->status.success() || run->out.size() != 1) {
    std::string why = diagnostics_text(run->err);
    if (why.empty()) return fail(text);
    return fail(Error(why).context(text));
  }
  return {};
}

Result<void> check_images_decode(const fs::path& ffmpeg, const std::vector<ValidatedAsset>& assets) {
  std::set<fs::path> checked;
  for (const auto& a : assets) {
    if (a.kind != AssetKind::Image || !checked.insert(a.canonical_path).second) continue;
    if (auto ok = check_image_decodes(ffmpeg, a.canonical_path); !ok) return ok;
  }
  return {};
}

}  // namespace qv::render
