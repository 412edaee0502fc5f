#pragma once
// An episode's final cut: retimed to its narration, rendered through the export pipeline into the
// episode's editing folder, and answered from that folder while its sources are unchanged.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/desktop/core/error.h"
#include "render-engine/export_job.h"

namespace qv::render {

struct EditRequest {
  std::string episode_id;
  std::string source_revision;
  std::vector<SceneInput> scenes;
  std::optional<std::filesystem::path> audio_path;
  PresetChoice preset;
  ProjectMeta project;
  std::optional<std::filesystem::path> ffmpeg_path;
};

inline constexpr char kFinalCutName[] = "episode-final-cut.mp4";

// 1 to 128 ASCII letters, digits and hyphens; else "{label} is not valid".
Result<void> check_path_safe_key(std::string_view value, std::string_view label);
// True only when the file is a JSON object whose "sourceFingerprint" string equals `fingerprint`.
bool export_metadata_fingerprint_matches(const std::filesystem::path& metadata, std::string_view fingerprint);
Result<ExportResult> render_episode_edit_worker(const std::filesystem::path& app_data_dir, const EditRequest& request);

}  // namespace qv::render
