#include "render-engine/episode_edit.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "apps/desktop/core/files.h"
#include "apps/desktop/core/fill.h"
#include "render-engine/locate.h"
#include "render-engine/probe_json.h"
#include "render-engine/publish.h"
#include "render-engine/quality.h"
#include "render-engine/side_job.h"

namespace qv::render {
namespace fs = std::filesystem;

namespace {

bool is_regular(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The export metadata is small; anything beyond this is not ours.
constexpr uint64_t kMetadataReadLimit = 16 * 1024 * 1024;

}  // namespace

Result<void> check_path_safe_key(std::string_view value, std::string_view label) {
  bool ok = !value.empty() && value.size() <= 128;
  for (char c : value)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) ok = false;
  if (!ok) return fail(fill("{} is not valid", label));
  return {};
}

bool export_metadata_fingerprint_matches(const fs::path& metadata, std::string_view fingerprint) {
  auto text = read_file_capped(metadata, kMetadataReadLimit);
  if (!text || text->too_large) return false;
  auto doc = probe::parse(text->bytes);
  if (!doc) return false;
  auto value = probe::as_string(probe::member(&*doc, "sourceFingerprint"));
  return value && *value == fingerprint;
}

Result<ExportResult> render_episode_edit_worker(const fs::path& app_data_dir, const EditRequest& request) {
  const fs::path folder = app_data_dir / "productions" / request.episode_id / "editing" / request.source_revision;
  {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(Error(ec.message()).context("Could not create editing checkpoint directory"));
  }
  const fs::path final_cut = folder / kFinalCutName;
  const fs::path metadata = with_extension(final_cut, "export.json");
  const RenderPreset& preset = request.preset.preset;

  // Read-only steps that do not wait for each other run side by side: FFmpeg's version test here;
  // beside it FFprobe's lookup, the narration probe and the probe of an earlier final cut, the
  // probes with the FFprobe the lookup answers when it finds one (they are made again should it
  // answer otherwise). Their answers are taken in the order of the steps below, so every failure
  // is the one the steps would meet one after another.
  const fs::path candidate = request.ffmpeg_path ? *request.ffmpeg_path : fs::path("ffmpeg");
  const std::optional<fs::path> likely_ffprobe = ffprobe_if_found(candidate);
  std::optional<Result<ValidatedAsset>> narration;
  if (request.audio_path) narration.emplace(validate_source_asset(*request.audio_path));
  const bool narration_is_audio = narration && *narration && (*narration)->kind == AssetKind::Audio;
  const bool earlier_cut = is_regular(final_cut) && is_regular(metadata);
  SideJob<std::optional<fs::path>> lookup([&] { return find_ffprobe(candidate); });
  std::optional<SideJob<Result<double>>> narration_probe;
  if (narration_is_audio)
    narration_probe.emplace([&] { return probe_narration_duration_with(likely_ffprobe, (*narration)->canonical_path); });
  std::optional<SideJob<Result<double>>> earlier_probe;
  if (earlier_cut) earlier_probe.emplace([&] { return probe_rendered_mp4_with(final_cut, likely_ffprobe, preset); });

  auto ffmpeg = locate_ffmpeg(request.ffmpeg_path);
  if (!ffmpeg) return std::unexpected(ffmpeg.error());
  const std::optional<fs::path> ffprobe = lookup.get();
  const bool probes_count = ffprobe == likely_ffprobe;
  JobTools tools(*ffmpeg, ffprobe);
  auto p0 = planned_cut_seconds(request.scenes);
  if (!p0) return std::unexpected(p0.error());

  std::vector<SceneInput> scenes = request.scenes;
  std::optional<AutomaticRetiming> retiming;
  if (narration) {
    if (!*narration) return std::unexpected(narration->error());
    if (!narration_is_audio) return fail("soundtrack must be a WAV, MP3, M4A, AAC, or FLAC audio file");
    const fs::path& narration_path = (*narration)->canonical_path;
    if (probes_count) tools.remember_narration(narration_path, narration_probe->get());
    auto seconds = tools.narration_seconds(narration_path);
    if (!seconds) return std::unexpected(seconds.error());
    auto plan = plan_automatic_retiming(scenes, *seconds);
    if (!plan) return std::unexpected(plan.error());
    retiming = std::move(*plan);
    if (retiming) scenes = apply_retimed_durations(scenes, retiming->scene_durations_seconds);
  }
  auto p1 = planned_cut_seconds(scenes);
  if (!p1) return std::unexpected(p1.error());

  ExportRequest render;
  render.scenes = scenes;
  render.audio_path = request.audio_path;
  render.output_path = final_cut;
  render.preset = request.preset;
  render.project = request.project;
  render.ffmpeg_path = request.ffmpeg_path;
  render.overwrite = true;

  auto fingerprint = compute_source_fingerprint(render);
  if (!fingerprint) return std::unexpected(fingerprint.error());
  if (render.audio_path)
    if (auto ok = check_narration_fit_with(render, tools, *p1); !ok) return std::unexpected(ok.error());

  // The earlier cut passes its quality check at the planned length (its probe made again when the
  // FFprobe found was not the one it ran with).
  auto earlier_passes = [&] {
    Result<double> measured = probes_count ? earlier_probe->get() : probe_rendered_mp4_with(final_cut, ffprobe, preset);
    return measured && rendered_duration_matches(*measured, *p1);
  };
  if (earlier_cut && export_metadata_fingerprint_matches(metadata, *fingerprint) && earlier_passes()) {
    auto out = canonical_path(final_cut);
    if (!out) return std::unexpected(out.error());
    auto meta = canonical_path(metadata);
    if (!meta) return std::unexpected(meta.error());
    auto result = published_export_result(*out, *meta, preset, *p1, scenes);
    if (!result) return result;
    result->cached = true;
    apply_retiming_to_result(*result, retiming);
    return result;
  }
  earlier_probe.reset();
  auto result = render_export_job(render, *fingerprint, retiming, tools);
  if (!result) return result;
  result->original_duration_seconds = *p0;
  return result;
}

}  // namespace qv::render
