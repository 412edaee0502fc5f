/*
 * Finds a working FFmpeg and the FFprobe next to it. A candidate passes only when running it with
 * -version exits successfully within the time limit and its output starts with the banner. The
 * configured path is the sole candidate when one is given, and otherwise the bare name "ffmpeg" is
 * tried. FFprobe is looked up as a regular file in FFmpeg's directory, with the bare name as the
 * fallback.
 */
#include "render-engine/locate.h"

#include <sys/stat.h>

#include "apps/desktop/core/clock.h"
#include "apps/desktop/core/fill.h"
#include "apps/desktop/core/text.h"
#include "platform/process/process.h"
#include "render-engine/stage_clock.h"

namespace qv::render {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kVersionBanner = "ffmpeg version";

bool passes_version_test(const fs::path& candidate) {
  StageTimer timer(Stage::version_test);
  // Only the banner is needed: a program that prints anything else is ended at once, and what
  // follows the banner is read and dropped until the program ends (or the time limit ends it).
  process::CaptureOptions options;
  options.time_limit = std::chrono::duration_cast<std::chrono::milliseconds>(version_test_time_limit());
  // Keeping only as many bytes as the banner has is enough for the final prefix test.
  options.out_head_limit = kVersionBanner.size();
  options.err_tail_limit = 0;
  options.out_must_begin_with = std::string(kVersionBanner);
  auto r = process::run_capture(candidate.native(), {"-version"}, options);
  if (!r || r->timed_out || r->stopped || !r->status.success()) return false;
  return utf8_lossy(r->out).starts_with(kVersionBanner);
}

// stat follows symbolic links, so a link to a regular file counts as one.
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

Duration version_test_time_limit() { return kVersionTestTimeLimit; }

std::optional<fs::path> find_ffprobe(const fs::path& ffmpeg) {
  StageTimer timer(Stage::ffprobe_lookup);
  fs::path parent = ffmpeg.parent_path();
  // A bare name has an empty parent, and then no sibling is looked for.
  if (!parent.empty()) {
    fs::path beside = parent / "ffprobe";
    if (is_regular_file_followed(beside)) return beside;
  }
  process::CaptureOptions options;
  options.time_limit = std::chrono::duration_cast<std::chrono::milliseconds>(version_test_time_limit());
  options.out_head_limit = 0;
  options.err_tail_limit = 0;
  auto r = process::run_capture("ffprobe", {"-version"}, options);
  // Unlike the FFmpeg test, only the exit status is checked here, and none of the output is kept.
  if (r && !r->timed_out && r->status.success()) return fs::path("ffprobe");
  return std::nullopt;
}

// Unlike find_ffprobe, this runs nothing: the bare name is returned even when no ffprobe can be
// found.
fs::path ffprobe_if_found(const fs::path& ffmpeg) {
  fs::path parent = ffmpeg.parent_path();
  if (!parent.empty() && is_regular_file_followed(parent / "ffprobe")) return parent / "ffprobe";
  return fs::path("ffprobe");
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
