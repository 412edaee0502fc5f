/*
 * Tests the five built-in render presets and validate_preset. Each preset must carry its listed
 * name, size, frame rate, CRF and x264 speed along with the shared yuv420p, BT.709 and 48 kHz,
 * 320k audio settings, and batch_part_preset must turn it into a preset that still validates, at
 * "veryfast" with the CRF lowered by 3 but not below 0. The validation cases change fields of the
 * 1080p 24 fps preset and expect the message of the first rule that fails, or a pass.
 */
#include "render-engine/preset.h"

#include <gtest/gtest.h>

#include <functional>

namespace qv::render {
namespace {

TEST(Presets, TheFiveDeliveryPresets) {
  struct Row {
    RenderPreset preset;
    const char* name;
    uint32_t w, h, fps;
    uint8_t crf;
    const char* x264;
  };
  const Row rows[] = {
      {delivery_1080p_24(), "1080p Delivery 24 fps", 1920, 1080, 24, 17, "slow"},
      {delivery_1080p_30(), "1080p Delivery 30 fps", 1920, 1080, 30, 17, "slow"},
      {master_4k_24(), "4K Master 24 fps", 3840, 2160, 24, 14, "slower"},
      {master_4k_30(), "4K Master 30 fps", 3840, 2160, 30, 14, "slower"},
      {vertical_1080p_30(), "Vertical 1080p Delivery 30 fps", 1080, 1920, 30, 17, "slow"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.preset.name, r.name);
    EXPECT_EQ(r.preset.width, r.w);
    EXPECT_EQ(r.preset.height, r.h);
    EXPECT_EQ(r.preset.fps, r.fps);
    EXPECT_EQ(r.preset.crf, r.crf);
    EXPECT_EQ(r.preset.x264_preset, r.x264);
    EXPECT_EQ(r.preset.pixel_format, "yuv420p");
    EXPECT_EQ(r.preset.color_primaries, "bt709");
    EXPECT_EQ(r.preset.color_transfer, "bt709");
    EXPECT_EQ(r.preset.color_matrix, "bt709");
    EXPECT_EQ(r.preset.audio_bitrate, "320k");
    EXPECT_EQ(r.preset.audio_sample_rate, 48000u);
    EXPECT_TRUE(validate_preset(r.preset));
    RenderPreset part = batch_part_preset(r.preset);
    EXPECT_TRUE(validate_preset(part));
    EXPECT_EQ(part.x264_preset, "veryfast");
    // The delivery presets go from 17 to 14 and the 4K masters from 14 to 11.
    EXPECT_EQ(part.crf, r.crf - 3);
  }
}

TEST(Presets, BatchPartCrfNeverGoesBelowZero) {
  RenderPreset p = delivery_1080p_30();
  p.crf = 2;
  // 2 - 3 falls below zero, so the expected part CRF is 0 rather than a negative or wrapped value.
  EXPECT_EQ(batch_part_preset(p).crf, 0);
}

TEST(Presets, ValidationMessagesInOrder) {
  const std::string dims = "render dimensions must be positive even numbers";
  const std::string rate = "supported frame rates are 24 and 30 fps";
  const std::string crf = "CRF must be between 0 and 51";
  const std::string enc = "unsupported encoder preset";
  const std::string prod = "production presets require yuv420p, BT.709, and 48 kHz audio";
  struct Case {
    const char* what;
    std::function<void(RenderPreset&)> change;
    std::string expected;  // "" passes
  };
  // The first case breaks both width and rate yet expects only the dimensions message, so rules
  // are checked in order; 51 is the last CRF accepted, encoder names are matched with their case,
  // "BT709" fails the exact colour names, and the audio bitrate is not among the production rules.
  const Case cases[] = {
      {"odd width and wrong rate", [](RenderPreset& p) { p.width = 1921; p.fps = 25; }, dims},
      {"zero width", [](RenderPreset& p) { p.width = 0; }, dims},
      {"zero height", [](RenderPreset& p) { p.height = 0; }, dims},
      {"25 fps", [](RenderPreset& p) { p.fps = 25; }, rate},
      {"crf 51", [](RenderPreset& p) { p.crf = 51; }, ""},
      {"crf 52", [](RenderPreset& p) { p.crf = 52; }, crf},
      {"medium", [](RenderPreset& p) { p.x264_preset = "medium"; }, enc},
      {"Slow", [](RenderPreset& p) { p.x264_preset = "Slow"; }, enc},
      {"fast", [](RenderPreset& p) { p.x264_preset = "fast"; }, ""},
      {"10-bit", [](RenderPreset& p) { p.pixel_format = "yuv420p10le"; }, prod},
      {"BT709", [](RenderPreset& p) { p.color_matrix = "BT709"; }, prod},
      {"44.1 kHz", [](RenderPreset& p) { p.audio_sample_rate = 44100; }, prod},
      {"128k", [](RenderPreset& p) { p.audio_bitrate = "128k"; }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RenderPreset p = delivery_1080p_24();
    c.change(p);
    auto r = validate_preset(p);
    if (c.expected.empty()) {
      EXPECT_TRUE(r);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), c.expected);
    }
  }
}

}  // namespace
}  // namespace qv::render
