#pragma once
// The narration's length and the retiming of an edit to it: an edit is blocked when cut and
// narration disagree too much, left alone when close, and otherwise shortened (integer seconds,
// largest remainder) to end a bounded tail after the narration, keeping order and crossfades.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "apps/desktop/core/error.h"
#include "apps/desktop/records/retiming.h"
#include "render-engine/request.h"

namespace qv::render {

// The stored record (its JSON forms live with the records).
using qv::AutomaticRetiming;

// The planned cut: the sum of the scene lengths minus one second per crossfade.
Result<uint32_t> planned_cut_seconds(const std::vector<SceneInput>& scenes);
// Blocks an edit whose planned cut and narration disagree too much (either way).
Result<void> check_cut_fits_narration(uint32_t planned_cut, double narration_seconds);

// Seconds of the narration per FFprobe; always finite and positive.
Result<double> probe_narration_duration(const std::filesystem::path& ffmpeg, const std::filesystem::path& narration);
// The same with FFprobe already looked up (none: the "FFprobe is required" failure).
Result<double> probe_narration_duration_with(const std::optional<std::filesystem::path>& ffprobe,
                                             const std::filesystem::path& narration);
// An error blocks the edit; none keeps the planned timing.
Result<std::optional<AutomaticRetiming>> plan_automatic_retiming(const std::vector<SceneInput>& scenes,
                                                                 double narration_seconds);
std::vector<uint64_t> retiming_weights(const std::vector<SceneInput>& scenes);
std::vector<SceneInput> apply_retimed_durations(const std::vector<SceneInput>& scenes,
                                                const std::vector<uint32_t>& durations);

// "{}" with exactly one decimal (100 -> "100.0").
std::string one_decimal(double value);

}  // namespace qv::render
