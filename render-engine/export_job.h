#pragma once
// The export pipeline: checks, render into a partial file (in checkpointed batches when long),
// a second fingerprint to catch sources that changed meanwhile, quality control, the export
// metadata beside the video, and publishing over the final names.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "apps/desktop/bridge/replies.h"
#include "apps/desktop/core/error.h"
#include "render-engine/request.h"
#include "render-engine/retiming.h"

namespace qv::render {

// The render commands' reply record.
using ExportResult = bridge::RenderResult;

// The scene entry of the export metadata (written by the records' member writers).
using qv::ExportSceneEntry;

Result<ExportResult> render_export_job(const ExportRequest& request, const std::string& fingerprint,
                                       const std::optional<AutomaticRetiming>& retiming);
// `compute_source_fingerprint` then the pipeline without retiming: the body of render_export.
Result<ExportResult> render_export_worker(const ExportRequest& request);

Result<void> check_narration_fit(const ExportRequest& request, const std::filesystem::path& ffmpeg,
                                 uint32_t planned_cut);
// The same with FFprobe already looked up.
Result<void> check_narration_fit_with(const ExportRequest& request, const std::optional<std::filesystem::path>& ffprobe,
                                      uint32_t planned_cut);
std::vector<ExportSceneEntry> export_scene_entries(const std::vector<SceneInput>& scenes);
// The reply for a published (or reused) video and metadata, given their canonical paths: the
// video's size, the preset, `planned_cut` as both durations and the scenes' lengths; no retiming.
Result<ExportResult> published_export_result(const std::filesystem::path& output,
                                             const std::filesystem::path& metadata, const RenderPreset& preset,
                                             uint32_t planned_cut, const std::vector<SceneInput>& scenes);
void apply_retiming_to_result(ExportResult& result, const std::optional<AutomaticRetiming>& retiming);

// The export metadata file's text (pretty JSON, schemaVersion 3, no final line break).
std::string export_metadata_text(const ProjectMeta& project, const RenderPreset& preset, uint32_t planned_cut,
                                 const std::vector<ExportSceneEntry>& scenes,
                                 const std::optional<std::string>& audio_file, const std::string& fingerprint,
                                 const std::optional<AutomaticRetiming>& retiming);

}  // namespace qv::render
