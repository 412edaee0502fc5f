#pragma once
// One FFmpeg run that turns still scenes into an H.264/AAC MP4: each still covers the frame with a
// 12 % margin and moves with an eased zoompan, scenes join with 1-second crossfades, and the
// soundtrack is normalised and fitted to the video (or a silent track is generated).
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "apps/desktop/core/error.h"
#include "apps/desktop/json/enums.h"
#include "render-engine/preset.h"
#include "render-engine/source_asset.h"

namespace qv::render {

// The command records' camera motion (same codes and order as the pages').
using SceneMotion = qv::CameraMotion;

struct SequenceScene {
  ValidatedAsset asset;  // kind must be Image
  uint32_t duration_seconds = 0;
  SceneMotion motion = SceneMotion::push_in;
};

inline constexpr char kSceneSequenceLabel[] = "scene sequence render";

Result<std::vector<std::string>> build_scene_sequence_args(const std::vector<SequenceScene>& scenes,
                                                           const ValidatedAsset* soundtrack,
                                                           const std::filesystem::path& output,
                                                           const RenderPreset& preset);
// Appends one still image as an input: "-f image2 -pattern_type none -i <absolute path>".
void push_image_input(std::vector<std::string>& args, const std::filesystem::path& image);
// Appends the 28 encoder arguments of `preset`.
void push_encode_args(std::vector<std::string>& args, const RenderPreset& preset);
// FFmpeg writes straight to `output`; publishing is the caller's business.
Result<void> render_scene_sequence(const std::filesystem::path& ffmpeg, const std::vector<SequenceScene>& scenes,
                                   const ValidatedAsset* soundtrack, const std::filesystem::path& output,
                                   const RenderPreset& preset);

}  // namespace qv::render
