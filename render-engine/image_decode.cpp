#include "render-engine/image_decode.h"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <tuple>

#include "apps/desktop/core/fill.h"
#include "platform/process/process.h"
#include "render-engine/ffmpeg_run.h"
#include "render-engine/stage_clock.h"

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

namespace {

// A file as it was when its check passed: the same name with the same inode, size, modification
// and change times is the same content (any write moves the change time, a replacement the
// inode). Kept in memory only, never on disk.
using PassedKey = std::tuple<std::string, std::string, dev_t, ino_t, off_t, int64_t, int64_t, int64_t, int64_t>;

std::mutex passed_mu;
std::set<PassedKey> passed;

std::optional<PassedKey> key_of(const fs::path& ffmpeg, const fs::path& image) {
  struct stat st {};
  if (::stat(image.c_str(), &st) != 0) return std::nullopt;
  return PassedKey{ffmpeg.native(), image.native(), st.st_dev, st.st_ino, st.st_size,
                   st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

bool passed_before(const std::optional<PassedKey>& key) {
  if (!key) return false;
  std::lock_guard lock(passed_mu);
  return passed.contains(*key);
}

void remember_pass(const std::optional<PassedKey>& before, const fs::path& ffmpeg, const fs::path& image) {
  if (!before || key_of(ffmpeg, image) != before) return;  // changed during the check: not remembered
  std::lock_guard lock(passed_mu);
  passed.insert(*before);
}

// Several images in one FFmpeg run: each scaled to one grey pixel, joined in order, so that
// exactly one byte per image proves that every one of them decoded. Any other outcome (an error,
// a byte too few, the time limit) proves nothing, and the images are then checked one by one.
bool all_decode_together(const fs::path& ffmpeg, const std::vector<fs::path>& images) {
  std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-xerror", "-nostdin"};
  std::string graph;
  std::string joined;
  for (size_t i = 0; i < images.size(); ++i) {
    args.insert(args.end(), {"-f", "image2", "-pattern_type", "none", "-i", ffmpeg_path_arg(images[i])});
    graph += fill("[{}:v]scale=1:1,format=gray,setsar=1[d{}];", i, i);
    joined += fill("[d{}]", i);
  }
  graph += fill("{}concat=n={}:v=1:a=0,setpts=N/TB[all]", joined, images.size());
  args.insert(args.end(), {"-filter_complex", graph, "-map", "[all]", "-fps_mode", "passthrough", "-f", "rawvideo", "-"});
  auto run = process::run_capture(ffmpeg.native(), args, kImageDecodeTimeLimit, 0);
  return run && !run->timed_out && run->status.success() && run->out.size() == images.size();
}

// The images of one share of the work: together first, one by one when that proves nothing.
std::vector<Result<void>> check_share(const fs::path& ffmpeg, const std::vector<fs::path>& images) {
  std::vector<std::optional<PassedKey>> before;
  for (const auto& image : images) before.push_back(key_of(ffmpeg, image));
  std::vector<Result<void>> results(images.size(), Result<void>{});
  if (images.size() > 1 && all_decode_together(ffmpeg, images)) {
    for (size_t i = 0; i < images.size(); ++i) remember_pass(before[i], ffmpeg, images[i]);
    return results;
  }
  for (size_t i = 0; i < images.size(); ++i) {
    results[i] = check_image_decodes(ffmpeg, images[i]);
    if (results[i]) remember_pass(before[i], ffmpeg, images[i]);
  }
  return results;
}

}  // namespace

Result<void> check_images_decode(const fs::path& ffmpeg, const std::vector<ValidatedAsset>& assets) {
  std::vector<fs::path> pending;
  {
    std::set<fs::path> seen;
    for (const auto& a : assets) {
      if (a.kind != AssetKind::Image || !seen.insert(a.canonical_path).second) continue;
      if (!passed_before(key_of(ffmpeg, a.canonical_path))) pending.push_back(a.canonical_path);
    }
  }
  if (pending.empty()) return {};
  StageTimer timer(Stage::decode_check, pending.size());

  // Side by side, at most one FFmpeg per core, each with an even share of the images in order.
  // Every image is checked, so the answer is the first broken image in order, as checks one after
  // another would give.
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const size_t shares = std::min(pending.size(), cores);
  std::vector<std::vector<fs::path>> share(shares);
  for (size_t r = 0; r < shares; ++r)
    share[r].assign(pending.begin() + static_cast<std::ptrdiff_t>(r * pending.size() / shares),
                    pending.begin() + static_cast<std::ptrdiff_t>((r + 1) * pending.size() / shares));
  std::vector<std::vector<Result<void>>> answers(shares);
  {
    std::vector<std::thread> threads;
    for (size_t r = 1; r < shares; ++r) {
      try {
        threads.emplace_back([&, r] { answers[r] = check_share(ffmpeg, share[r]); });
      } catch (...) {
        answers[r] = check_share(ffmpeg, share[r]);  // no thread: checked here instead
      }
    }
    answers[0] = check_share(ffmpeg, share[0]);
    for (auto& t : threads) t.join();
  }
  std::vector<Result<void>> results;
  for (auto& a : answers) results.insert(results.end(), a.begin(), a.end());
  for (auto& r : results)
    if (!r) return r;
  return {};
}

}  // namespace qv::render
