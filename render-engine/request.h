#pragma once
// A local render request as the engine uses it, its checks and its source fingerprint: SHA-256
// over the range-policy text, the compact request JSON and the bytes of every source file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "apps/desktop/core/crypto.h"
#include "apps/desktop/core/error.h"
#include "apps/desktop/json/codec.h"
#include "apps/desktop/json/writer.h"
#include "render-engine/preset.h"
#include "render-engine/scene_sequence.h"
#include "render-engine/source_asset.h"

namespace qv::render {

inline constexpr char kVideoRangePolicy[] = "jpeg-pc-to-bt709-tv-v1";

struct SceneInput {
  std::filesystem::path source_path;  // as the page sent it
  uint32_t duration_seconds = 0;
  SceneMotion motion = SceneMotion::push_in;
};

struct ProjectMeta {
  std::string project_id;
  std::string project_title;
  std::string description;
};

// The preset travels with its wire name, which enters the fingerprint.
struct PresetChoice {
  std::string wire_name;
  RenderPreset preset;
};

struct ExportRequest {
  std::vector<SceneInput> scenes;
  std::optional<std::filesystem::path> audio_path;
  std::filesystem::path output_path;
  PresetChoice preset;
  ProjectMeta project;
  std::optional<std::filesystem::path> ffmpeg_path;
  bool overwrite = false;
};

// Project texts and scene count, in that order.
Result<void> check_project_texts(const ProjectMeta& project);
Result<std::string> compute_source_fingerprint(const ExportRequest& request);
Result<void> hash_file_into_sha256(Sha256& state, const std::filesystem::path& path);
Result<std::vector<ValidatedAsset>> validate_scene_sources(const std::vector<SceneInput>& scenes);
std::vector<SequenceScene> engine_scene_list(const std::vector<SceneInput>& scenes,
                                             const std::vector<ValidatedAsset>& assets);
std::vector<uint32_t> scene_duration_list(const std::vector<SceneInput>& scenes);

// The compact request JSON that is hashed (fails on a path that is not UTF-8).
Result<std::string> fingerprint_request_json(const ExportRequest& request);
// JSON string escaping: quote, backslash and control characters only; everything else raw.
using json::append_json_string;
inline std::string_view camera_motion_name(SceneMotion motion) { return json::wire_name(motion); }

}  // namespace qv::render
