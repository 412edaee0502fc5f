#pragma once
// Re-checking a finished MP4 against a preset without comparing its length (the pages' quality
// step and reopened episodes). Writes, moves and deletes nothing.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "apps/desktop/bridge/replies.h"
#include "apps/desktop/core/error.h"
#include "render-engine/preset.h"

namespace qv::render {

// The validation command's reply record (its output path canonical).
using RenderValidationReport = bridge::RenderValidationResult;

Result<RenderValidationReport> validate_episode_render_worker(const std::filesystem::path& output,
                                                              const RenderPreset& preset,
                                                              const std::optional<std::filesystem::path>& ffmpeg_path);

}  // namespace qv::render
