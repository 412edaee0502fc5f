#include "render-engine/locate.h"

#include <sys/stat.h>

#include "apps/desktop/core/fill.h"
#include "apps/desktop/core/text.h"
#include "platform/process/process.h"

namespace qv::render {
namespace fs = std::filesystem;

namespace {

bool passes_version_test(const fs::path& candidate) {
  auto r = process::run_capture(candidate.native(), {"-version"}, kVersionTestTimeLimit);
  if (!r || r->timed_out || !r->status.success()) return false;
  return utf8_lossy(r->out).starts_with("ffmpeg version");
}

bool is_regular_file_followed(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

Result<fs::path> locate_ffmpeg(const std::optional<fs::path>& configured) {
  std::vector<fs::path> candidates;
  if (configured) {
    candidates.push_back(*configured);
  } else {
    candidates.emplace_back("ffmpeg");
  }
  for (const auto& c : candidates)
    if (passes_version_test(c)) return c;
  return fail(kFfmpegNotFound);
}

std::optional<fs::path> find_ffprobe(const fs::path& ffmpeg) {
  fs::path parent = ffmpeg.parent_path();
  if (!parent.empty()) {
    fs::path beside = parent / "ffprobe";
    if (is_regular_file_followed(beside)) return beside;
  }
  auto r = process::run_capture("ffprobe", {"-version"}, kVersionTestTimeLimit);
  if (r && !r->timed_out && r->status.success()) return fs::path("ffprobe");
  return std::nullopt;
}

fs::path sibling_ffprobe(const fs::path& ffmpeg) {
  fs::path parent = ffmpeg.parent_path();
  return parent.empty() ? fs::path("ffprobe") : parent / "ffprobe";
}

Result<std::string> check_ffmpeg() {
  auto found = locate_ffmpeg(std::nullopt);
  if (!found) return fail(fill("FFmpeg is not ready: {}", found.error().outermost()));
  return utf8_lossy(found->native());
}

}  // namespace qv::render
