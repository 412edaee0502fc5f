/*
 * Compares a planned cut with narration length and, when the cut runs clearly long, spreads a
 * shorter total across the scenes. planned_cut_seconds sums scene durations and subtracts one
 * second per transition; check_cut_fits_narration blocks cuts far longer or shorter than the
 * narration. plan_automatic_retiming runs both, then gives every scene 2 seconds and shares the
 * remaining seconds in proportion to each scene's seconds above 2, handing leftovers out by
 * largest remainder. probe_narration_duration_with asks FFprobe for the bare format duration.
 */
#include "render-engine/retiming.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>

#include "apps/desktop/core/fill.h"
#include "apps/desktop/core/text.h"
#include "platform/process/process.h"
#include "render-engine/stage_clock.h"
#include "render-engine/ffmpeg_run.h"
#include "render-engine/locate.h"

namespace qv::render {
namespace fs = std::filesystem;

// e.g. 12.34 is shown as "12.3".
std::string one_decimal(double value) { return fmt::format("{:.1f}", value); }

namespace {

// Same leading '+' rule as the MP4 checks, but an out-of-range value yields nullopt rather than
// infinity.
std::optional<double> parse_seconds(std::string_view text) {
  if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  double v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return v;
}

}  // namespace

// One second is subtracted per transition between adjacent scenes: 10, 10 and 20 seconds give 40 -
// 2 = 38.
Result<uint32_t> planned_cut_seconds(const std::vector<SceneInput>& scenes) {
  uint32_t total = 0;
  for (const auto& s : scenes)
    if (__builtin_add_overflow(total, s.duration_seconds, &total)) return fail("total render duration overflow");
  uint64_t transitions = scenes.empty() ? 0 : scenes.size() - 1;
  // Only possible when several scenes are shorter than a second in total, e.g. three scenes of 0
  // seconds.
  if (total < transitions) return fail("transition duration exceeds scene duration");
  return static_cast<uint32_t>(total - transitions);
}

Result<void> check_cut_fits_narration(uint32_t planned_cut, double x) {
  const double pd = static_cast<double>(planned_cut);
  // Both conditions are needed: cut 60s and narration 20s is blocked (60 > 35 and 40 > 30), but
  // cut 40s and narration 20s passes because it is only 20s longer.
  if (pd > 1.75 * x && pd - x > 30)
    return fail(fill("Editing blocked: the planned cut is {}s but narration is only {}s. Regenerate voice from the full "
                     "screenplay or retime scenes to the narration before retrying",
                     one_decimal(pd), one_decimal(x)));
  // Narration longer than the cut by more than 5 seconds is blocked, e.g. cut 20s and narration
  // 26s.
  if (x - pd > 5)
    return fail(fill("Editing blocked: narration is {}s but the planned cut is only {}s. Extend scene timing or "
                     "regenerate narration before retrying",
                     one_decimal(x), one_decimal(pd)));
  return {};
}

Result<double> probe_narration_duration(const fs::path& ffmpeg, const fs::path& narration) {
  return probe_narration_duration_with(find_ffprobe(ffmpeg), narration);
}

Result<double> probe_narration_duration_with(const std::optional<fs::path>& ffprobe, const fs::path& narration) {
  if (!ffprobe)
    return fail("FFprobe is required to compare narration and edit duration. Install a complete FFmpeg distribution");
  StageTimer timer(Stage::narration_probe);
  const std::string context = fill("inspect narration duration with {}", display_path(*ffprobe));
  auto run = process::run_capture(ffprobe->native(),
                                  {"-v", "error", "-show_entries", "format=duration", "-of",
                                   "default=noprint_wrappers=1:nokey=1", ffmpeg_path_arg(narration)},
                                  kProbeTimeLimit, kDiagnosticsTailBytes);
  if (!run) return fail(std::move(run.error()).context(context));
  if (run->timed_out)
    return fail(Error(fill("FFprobe did not finish within {} seconds and was stopped", kProbeTimeLimit.count()))
                    .context(context));
  // Failures show FFprobe's stderr through diagnostics_text.
  if (!run->status.success()) return fail(fill("FFprobe could not read narration duration: {}", diagnostics_text(run->err)));
  std::string out = utf8_lossy(run->out);
  // Output is decoded lossily and trimmed before parsing, since the bare value arrives with a
  // trailing newline.
  auto seconds = parse_seconds(trim_unicode(out));
  if (!seconds || !std::isfinite(*seconds) || *seconds <= 0) return fail("narration has no valid positive duration");
  return *seconds;
}

std::vector<uint64_t> retiming_weights(const std::vector<SceneInput>& scenes) {
  std::vector<uint64_t> w;
  w.reserve(scenes.size());
  // Weight is a scene's seconds above the 2-second floor, clamped at 0.
  for (const auto& s : scenes) w.push_back(s.duration_seconds < 2 ? 0 : s.duration_seconds - 2);
  return w;
}

// Copies each scene with its new duration, stopping at the shorter of the two lists.
std::vector<SceneInput> apply_retimed_durations(const std::vector<SceneInput>& scenes,
                                                const std::vector<uint32_t>& durations) {
  std::vector<SceneInput> out;
  size_t n = std::min(scenes.size(), durations.size());
  for (size_t i = 0; i < n; ++i) {
    SceneInput s = scenes[i];
    s.duration_seconds = durations[i];
    out.push_back(std::move(s));
  }
  return out;
}

Result<std::optional<AutomaticRetiming>> plan_automatic_retiming(const std::vector<SceneInput>& scenes, double x) {
  auto planned = planned_cut_seconds(scenes);
  if (!planned) return std::unexpected(planned.error());
  const uint32_t p = *planned;
  const double pd = static_cast<double>(p);
  const size_t n = scenes.size();
  // The blocking check runs before any retiming decision, so a cut far off the narration fails
  // even for a single scene.
  if (auto ok = check_cut_fits_narration(p, x); !ok) return std::unexpected(ok.error());
  if (n < 2) return std::optional<AutomaticRetiming>();
  if (!std::isfinite(x) || x <= 0) return std::optional<AutomaticRetiming>();
  for (const auto& s : scenes)
    if (s.duration_seconds < 2) return fail("multi-scene edits require every scene to be at least 2 seconds");
  // Retiming happens only when the cut exceeds narration by at least max(10% of narration, 5s):
  // with 40s narration a 44s cut is kept and a 46s cut is retimed.
  if (pd - x < std::max(0.1 * x, 5.0)) return std::optional<AutomaticRetiming>();

  // The target cut is at most ceil(narration) + 2 seconds, saturating at UINT32_MAX, and never
  // longer than the planned cut; e.g. narration 20s gives a cap of 22.
  double ceiling = std::ceil(x);
  uint32_t cap = ceiling >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(ceiling);
  cap = cap > UINT32_MAX - 2 ? UINT32_MAX : cap + 2;
  uint32_t target_cut = std::min(p, cap);
  // Adding back the n - 1 transition seconds turns the target cut into the sum of scene durations.
  uint32_t target_total = 0;
  if (n - 1 > 0x7FFFFFFFu || __builtin_add_overflow(target_cut, static_cast<uint32_t>(n - 1), &target_total))
    return fail("retimed scene duration overflow");
  if (static_cast<uint64_t>(target_total) < 2 * static_cast<uint64_t>(n))
    return fail(fill("Editing blocked: {}s narration is too short for {} ordered scenes at the 2-second minimum. "
                     "Reduce the scene count or extend narration before retrying",
                     one_decimal(x), n));

  // Worked example: scenes 10, 10, 20 and 20s narration give cut 38, target cut 22, target total
  // 24 and extra 24 - 6 = 18; weights 8, 8, 18 (total 34) give floors 4, 4, 9 with remainders 8,
  // 8, 18.
  const uint64_t extra = target_total - 2 * static_cast<uint64_t>(n);
  std::vector<uint64_t> w = retiming_weights(scenes);
  const uint64_t total_weight = std::accumulate(w.begin(), w.end(), uint64_t{0});
  std::vector<uint32_t> durations(n);
  std::vector<uint64_t> remainders(n);
  uint64_t given = 0;
  for (size_t i = 0; i < n; ++i) {
    // The 128-bit product keeps weight times extra from overflowing before the division.
    unsigned __int128 product = static_cast<unsigned __int128>(w[i]) * extra;
    uint64_t q = static_cast<uint64_t>(product / total_weight);
    remainders[i] = static_cast<uint64_t>(product % total_weight);
    durations[i] = static_cast<uint32_t>(2 + q);
    given += q;
  }
  uint64_t leftover = extra - given;
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  // Stable sort, so scenes with equal remainders receive leftover seconds in their original order.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return remainders[a] > remainders[b]; });
  // In the example, given is 17 and one leftover second goes to the third scene (remainder 18),
  // giving durations 6, 6, 12.
  for (uint64_t k = 0; k < leftover && k < n; ++k) durations[order[k]] += 1;

  uint64_t sum = std::accumulate(durations.begin(), durations.end(), uint64_t{0});
  // Sum minus transitions: 24 - 2 = 22 seconds for the example.
  uint32_t retimed = static_cast<uint32_t>(sum - (n - 1));
  double ms = std::round(x * 1000.0);
  // Narration is rounded to whole milliseconds and clamped to the uint64_t range for the record
  // and the message.
  uint64_t narration_ms = ms <= 0 ? 0 : ms >= 18446744073709551615.0 ? UINT64_MAX : static_cast<uint64_t>(ms);
  std::string message = fill(
      "Scene timing was automatically retimed from {}s to {}s to follow the {}s narration with a bounded final tail; "
      "scene order and transitions were preserved.",
      p, retimed, fmt::format("{:.3f}", static_cast<double>(narration_ms) / 1000.0));
  return std::optional<AutomaticRetiming>(AutomaticRetiming{p, narration_ms, retimed, std::move(durations), std::move(message)});
}

}  // namespace qv::render
