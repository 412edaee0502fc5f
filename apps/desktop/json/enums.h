#pragma once
// The enumerations carried by the command records, numbered from 0 in wire-name order. Read and
// written through the enumeration codec (codec.h): a wire name, or a one-member object whose value
// is null.
#include <cstdint>
#include <span>
#include <string_view>

namespace qv {

// A local render preset.
enum class RenderPresetId : uint8_t {
  delivery1080p24,
  delivery1080p30,
  master4k24,
  master4k30,
  vertical1080p30,
};
// A cloud render preset: the same names, a distinct type.
enum class CloudPreset : uint8_t {
  delivery1080p24,
  delivery1080p30,
  master4k24,
  master4k30,
  vertical1080p30,
};
enum class CameraMotion : uint8_t { still, push_in, pull_out, pan_left, pan_right };
enum class StoryModelMode : uint8_t { quality, balanced };
enum class OpenAIImageSize : uint8_t { size1024x1024, size1536x1024, size1024x1536 };

inline constexpr std::string_view kPresetWireNames[] = {
    "delivery1080p24", "delivery1080p30", "master4k24", "master4k30", "vertical1080p30"};
inline constexpr std::string_view kCameraMotionWireNames[] = {"still", "push_in", "pull_out",
                                                              "pan_left", "pan_right"};
inline constexpr std::string_view kStoryModelModeWireNames[] = {"quality", "balanced"};
inline constexpr std::string_view kOpenAIImageSizeWireNames[] = {"1024x1024", "1536x1024",
                                                                 "1024x1536"};

constexpr std::span<const std::string_view> json_wire_names(RenderPresetId) {
  return kPresetWireNames;
}
constexpr std::span<const std::string_view> json_wire_names(CloudPreset) { return kPresetWireNames; }
constexpr std::span<const std::string_view> json_wire_names(CameraMotion) {
  return kCameraMotionWireNames;
}
constexpr std::span<const std::string_view> json_wire_names(StoryModelMode) {
  return kStoryModelModeWireNames;
}
constexpr std::span<const std::string_view> json_wire_names(OpenAIImageSize) {
  return kOpenAIImageSizeWireNames;
}

}  // namespace qv
