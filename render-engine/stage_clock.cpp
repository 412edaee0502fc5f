/*
 * Keeps process-wide totals of wall time and run counts per stage behind one mutex.
 * add_stage_time, which StageTimer's destructor calls, adds to a stage's entry; stage_totals
 * returns a copy taken under the lock; reset_stage_totals zeroes every entry.
 */
#include "render-engine/stage_clock.h"

#include <mutex>

namespace qv::render {
namespace {

std::mutex totals_mu;
// Indexed by the Stage value, so kStageCount must cover every enumerator.
std::array<StageTotal, kStageCount> totals;

}  // namespace

std::string_view stage_name(Stage stage) {
  switch (stage) {
    case Stage::version_test: return "version test";
    case Stage::ffprobe_lookup: return "FFprobe lookup";
    case Stage::decode_check: return "decode checks";
    case Stage::narration_probe: return "narration probe";
    case Stage::fingerprint: return "fingerprint";
    case Stage::ffmpeg_run: return "FFmpeg run";
    case Stage::assembly: return "batch assembly";
    case Stage::checkpoint_probe: return "checkpoint probes";
    case Stage::quality_control: return "quality control";
    case Stage::publishing: return "publishing";
  }
  // Returned only for a value outside the listed stages.
  return "?";
}

std::array<StageTotal, kStageCount> stage_totals() {
  std::lock_guard lock(totals_mu);
  return totals;
}

void reset_stage_totals() {
  std::lock_guard lock(totals_mu);
  totals = {};
}

void add_stage_time(Stage stage, std::chrono::steady_clock::duration wall, uint64_t runs) {
  std::lock_guard lock(totals_mu);
  auto& t = totals[static_cast<size_t>(stage)];
  t.runs += runs;
  t.seconds += std::chrono::duration<double>(wall).count();
}

}  // namespace qv::render
