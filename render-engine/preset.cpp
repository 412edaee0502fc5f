/*
 * Builds every named render preset from one template and checks any preset against the only values
 * a deliverable may have. build_preset derives all fields from the master flag: master gives
 * 3840x2160, x264 "slower" and crf 14; otherwise 1920x1080, "slow" and crf 17; both use yuv420p,
 * BT.709, 48 kHz and 320k audio. The named presets call it with their frame rate, and the vertical
 * one swaps the 1080p frame to 1080x1920, so each of them passes validate_preset.
 */
#include "render-engine/preset.h"

#include <utility>

namespace qv::render {

RenderPreset build_preset(std::string name, bool master, uint32_t fps) {
  RenderPreset p;
  p.name = std::move(name);
  p.x264_preset = master ? "slower" : "slow";
  p.pixel_format = "yuv420p";
  p.color_primaries = "bt709";
  p.color_transfer = "bt709";
  p.color_matrix = "bt709";
  p.audio_bitrate = "320k";
  p.width = master ? 3840 : 1920;
  p.height = master ? 2160 : 1080;
  p.fps = fps;
  p.audio_sample_rate = 48000;
  p.crf = master ? 14 : 17;
  return p;
}

RenderPreset delivery_1080p_24() { return build_preset("1080p Delivery 24 fps", false, 24); }
RenderPreset delivery_1080p_30() { return build_preset("1080p Delivery 30 fps", false, 30); }
RenderPreset master_4k_24() { return build_preset("4K Master 24 fps", true, 24); }
RenderPreset master_4k_30() { return build_preset("4K Master 30 fps", true, 30); }

RenderPreset vertical_1080p_30() {
  RenderPreset p = delivery_1080p_30();
  p.name = "Vertical 1080p Delivery 30 fps";
  p.width = 1080;
  p.height = 1920;
  return p;
}

Result<void> validate_preset(const RenderPreset& p) {
  // yuv420p halves chroma both ways, so an odd side is refused along with zero.
  if (p.width == 0 || p.height == 0 || p.width % 2 != 0 || p.height % 2 != 0)
    return fail("render dimensions must be positive even numbers");
  if (p.fps != 24 && p.fps != 30) return fail("supported frame rates are 24 and 30 fps");
  // crf is unsigned, so only the upper bound needs a test.
  if (p.crf > 51) return fail("CRF must be between 0 and 51");
  if (p.x264_preset != "fast" && p.x264_preset != "slow" && p.x264_preset != "slower" &&
      p.x264_preset != "veryfast")
    return fail("unsupported encoder preset");
  if (p.pixel_format != "yuv420p" || p.color_primaries != "bt709" || p.color_transfer != "bt709" ||
      p.color_matrix != "bt709" || p.audio_sample_rate != 48000)
    return fail("production presets require yuv420p, BT.709, and 48 kHz audio");
  return {};
}

RenderPreset batch_part_preset(const RenderPreset& requested) {
  RenderPreset p = requested;
  p.x264_preset = "veryfast";
  // The floor keeps the uint8_t from wrapping: crf 17 gives 14, crf 2 gives 0 rather than 255.
  p.crf = requested.crf < 3 ? 0 : static_cast<uint8_t>(requested.crf - 3);
  return p;
}

}  // namespace qv::render
