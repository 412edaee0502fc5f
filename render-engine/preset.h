#pragma once
// Render presets: the complete output profile of a render (frame, rate, x264/AAC settings, colour).
#include <cstdint>
#include <string>

#include "apps/desktop/core/error.h"

namespace qv::render {

struct RenderPreset {
  std::string name;
  std::string x264_preset;
  std::string pixel_format;
  std::string color_primaries;
  std::string color_transfer;
  std::string color_matrix;
  std::string audio_bitrate;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t fps = 0;
  uint32_t audio_sample_rate = 0;
  uint8_t crf = 0;
};

RenderPreset build_preset(std::string name, bool master, uint32_t fps);
RenderPreset delivery_1080p_24();
RenderPreset delivery_1080p_30();
RenderPreset master_4k_24();
RenderPreset master_4k_30();
RenderPreset vertical_1080p_30();

// Checks the preset against what every deliverable must be; fails with one message, no cause.
Result<void> validate_preset(const RenderPreset& preset);

// The preset that batch parts are encoded with: veryfast, crf three below the requested one.
RenderPreset batch_part_preset(const RenderPreset& requested);

}  // namespace qv::render
