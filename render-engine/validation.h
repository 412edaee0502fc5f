#pragma once
// Re-checking a finished MP4 against a preset without comparing its length (the pages' quality
// step and reopened episodes). Writes, moves and deletes nothing.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "apps/desktop/core/error.h"
#include "render-engine/preset.h"

namespace qv::render {

struct RenderValidationReport {
  std::filesystem::path output_path;  // canonical
  uint64_t bytes_written = 0;
  std::string preset_name;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t fps = 0;
};

Result<RenderValidationReport> validate_episode_render_worker(const std::filesystem::path& output,
                                                              const RenderPreset& preset,
                                                              const std::optional<std::filesystem::path>& ffmpeg_path);

}  // namespace qv::render
