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

// What one render job finds out once and then reuses: the FFmpeg that passed its version test,
// FFprobe for it, and the narration's length (one FFprobe run per file and job).
class JobTools {
 public:
  explicit JobTools(std::filesystem::path ffmpeg) : ffmpeg_(std::move(ffmpeg)) {}
  JobTools(std::filesystem::path ffmpeg, std::optional<std::filesystem::path> ffprobe)
      : ffmpeg_(std::move(ffmpeg)), ffprobe_(std::move(ffprobe)) {}
  const std::filesystem::path& ffmpeg() const { return ffmpeg_; }
  const std::optional<std::filesystem::path>& ffprobe();
  // The narration probe of `narration` (a canonical path), run at most once per job.
  Result<double> narration_seconds(const std::filesystem::path& narration);
  // Records a probe already made in this job.
  void remember_narration(const std::filesystem::path& narration, Result<double> seconds);

 private:
  std::filesystem::path ffmpeg_;
  std::optional<std::optional<std::filesystem::path>> ffprobe_;
  std::optional<std::pair<std::filesystem::path, Result<double>>> narration_;
};

// The pipeline with FFmpeg already located for this job (the version test is not repeated).
Result<ExportResult> render_export_job(const ExportRequest& request, const std::string& fingerprint,
                                       const std::optional<AutomaticRetiming>& retiming, JobTools& tools);
// `compute_source_fingerprint` then the pipeline without retiming: the body of render_export.
Result<ExportResult> render_export_worker(const ExportRequest& request);

Result<void> check_narration_fit(const ExportRequest& request, const std::filesystem::path& ffmpeg,
                                 uint32_t planned_cut);
// The same with FFprobe already looked up.
Result<void> check_narration_fit_with(const ExportRequest& request, const std::optional<std::filesystem::path>& ffprobe,
                                      uint32_t planned_cut);
// The same with the job's own probe of the narration.
Result<void> check_narration_fit_with(const ExportRequest& request, JobTools& tools, uint32_t planned_cut);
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
