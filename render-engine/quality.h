#pragma once
// Quality control of a finished MP4: a whole ISO base media file (none of its media data cut off)
// whose streams FFprobe reports as exactly what every preset promises, and optionally of the
// expected length. Read-only.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "apps/desktop/core/error.h"
#include "render-engine/preset.h"

namespace qv::render {

Result<void> validate_rendered_mp4(const std::filesystem::path& output, const std::filesystem::path& ffmpeg,
                                   const RenderPreset& preset, bool check_duration, uint32_t expected_seconds);

// The same check with FFprobe already looked up (none: the "FFprobe is required" failure), for
// callers that run several probes in one job and look FFprobe up once.
Result<void> validate_rendered_mp4_with(const std::filesystem::path& output,
                                        const std::optional<std::filesystem::path>& ffprobe,
                                        const RenderPreset& preset, bool check_duration, uint32_t expected_seconds);

// Every check but the duration comparison, answering the measured duration: for a caller that
// probes before it knows the expected length and compares with rendered_duration_matches later
// (together the same verdict as validate_rendered_mp4_with with the duration checked).
Result<double> probe_rendered_mp4_with(const std::filesystem::path& output,
                                       const std::optional<std::filesystem::path>& ffprobe,
                                       const RenderPreset& preset);
// Within 0.1 seconds of the expected whole seconds.
bool rendered_duration_matches(double measured, uint32_t expected_seconds);

// "30000/1001" -> 29.97...; fails on anything but two positive finite numbers.
Result<double> parse_frame_rate(std::string_view text);

}  // namespace qv::render
