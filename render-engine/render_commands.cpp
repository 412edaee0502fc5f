/*
 * Implements the bridge's render commands: each checks its arguments on the calling thread,
 * converts bridge records into engine requests, and runs the heavy work through run_blocking.
 * Every path argument goes through PathArgs before any other check, and the editing and thumbnail
 * commands also resolve app_data_dir and pass it to their worker. A failure of the pool job itself
 * becomes "<worker> failed: <cause>", while a worker's own error is passed up unchanged, except in
 * the thumbnail command, which keeps only the outermost message. make_render_commands returns a
 * new instance behind the RenderCommands interface.
 */
#include "render-engine/render_commands.h"

#include "apps/desktop/core/fill.h"
#include "apps/desktop/core/runtime.h"
#include "apps/desktop/json/enums.h"
#include "apps/desktop/thumbnail/thumbnail.h"
#include "render-engine/episode_edit.h"
#include "render-engine/locate.h"
#include "render-engine/source_asset.h"
#include "render-engine/validation.h"

namespace qv::render {
namespace {

// The wire name comes from kPresetWireNames at the id's numeric index; an id not listed in the
// switch keeps that name but falls back to delivery_1080p_24.
PresetChoice preset_for(RenderPresetId id) {
  const auto index = static_cast<size_t>(id);
  std::string wire(kPresetWireNames[index]);
  switch (id) {
    case RenderPresetId::delivery1080p24: return {wire, delivery_1080p_24()};
    case RenderPresetId::delivery1080p30: return {wire, delivery_1080p_30()};
    case RenderPresetId::master4k24: return {wire, master_4k_24()};
    case RenderPresetId::master4k30: return {wire, master_4k_30()};
    case RenderPresetId::vertical1080p30: return {wire, vertical_1080p_30()};
  }
  return {wire, delivery_1080p_24()};
}

// Motion is converted by numeric cast, so the bridge and engine motion enums must keep the same
// numbering.
std::vector<SceneInput> scenes_of(const std::vector<bridge::RenderSceneInput>& in) {
  std::vector<SceneInput> out;
  out.reserve(in.size());
  for (const auto& s : in) out.push_back({s.source_path, s.duration_seconds, static_cast<SceneMotion>(s.motion)});
  return out;
}

ProjectMeta project_of(const bridge::ProjectExportMetadata& p) {
  return {p.project_id, p.project_title, p.description};
}

// Every path argument of a command, checked before any work.
struct PathArgs {
  Result<void> ok = {};
  void check(const std::filesystem::path& p, std::string_view label) {
    if (ok) ok = check_path_argument(p, label);
  }
  // An absent optional path is not checked at all.
  void check(const std::optional<std::filesystem::path>& p, std::string_view label) {
    if (p) check(*p, label);
  }
  void check(const std::vector<bridge::RenderSceneInput>& scenes) {
    for (const auto& s : scenes) check(s.source_path, "Scene source path");
  }
};

// Runs `work` on the blocking pool; a job that ends abnormally becomes "{worker} failed: {cause}".
template <typename T, typename F>
Result<T> on_blocking_pool(std::string_view worker, F work) {
  auto joined = run_blocking(std::move(work));
  if (!joined) return fail(fill("{} failed: {}", worker, joined.error().text()));
  return std::move(*joined);
}

class RenderEngineCommands final : public bridge::RenderCommands {
 public:
  Result<std::string> check_ffmpeg() override { return render::check_ffmpeg(); }

  // Paths are checked as scenes, soundtrack, output, then FFmpeg; the first failure in that order
  // is what the caller sees.
  Result<bridge::RenderResult> render_export(bridge::RenderExportRequest request) override {
    PathArgs paths;
    paths.check(request.scenes);
    paths.check(request.audio_path, "Soundtrack path");
    paths.check(request.output_path, "Output path");
    paths.check(request.ffmpeg_path, "FFmpeg path");
    if (!paths.ok) return std::unexpected(paths.ok.error());
    ExportRequest r;
    r.scenes = scenes_of(request.scenes);
    r.audio_path = std::move(request.audio_path);
    r.output_path = std::move(request.output_path);
    r.preset = preset_for(request.preset);
    r.project = project_of(request.project);
    r.ffmpeg_path = std::move(request.ffmpeg_path);
    r.overwrite = request.overwrite;
    // The request is moved into the job so the worker owns it independently of this call's frame.
    auto result = on_blocking_pool<Result<ExportResult>>("render worker", [r = std::move(r)] { return render_export_worker(r); });
    if (!result) return std::unexpected(result.error());
    if (!*result) return std::unexpected(result->error());
    return std::move(**result);
  }

  // After the path checks, the episode id and source revision must pass check_path_safe_key before
  // app data is resolved.
  Result<bridge::RenderResult> render_episode_edit(const bridge::AppHandle& app,
                                                   bridge::AutomaticEditRequest request) override {
    PathArgs paths;
    paths.check(request.scenes);
    paths.check(request.audio_path, "Soundtrack path");
    paths.check(request.ffmpeg_path, "FFmpeg path");
    if (!paths.ok) return std::unexpected(paths.ok.error());
    if (auto ok = check_path_safe_key(request.episode_id, "Episode id"); !ok) return std::unexpected(ok.error());
    if (auto ok = check_path_safe_key(request.source_revision, "Editing source revision"); !ok)
      return std::unexpected(ok.error());
    auto dir = app.app_data_dir();
    if (!dir) return fail(fill("Could not locate app data: {}", dir.error().text()));
    EditRequest r;
    r.episode_id = std::move(request.episode_id);
    r.source_revision = std::move(request.source_revision);
    r.scenes = scenes_of(request.scenes);
    r.audio_path = std::move(request.audio_path);
    r.preset = preset_for(request.preset);
    r.project = project_of(request.project);
    r.ffmpeg_path = std::move(request.ffmpeg_path);
    auto result = on_blocking_pool<Result<ExportResult>>(
        "editing worker", [dir = *dir, r = std::move(r)] { return render_episode_edit_worker(dir, r); });
    if (!result) return std::unexpected(result.error());
    if (!*result) return std::unexpected(result->error());
    return std::move(**result);
  }

  // Only the output and FFmpeg paths are checked; the preset is resolved to its RenderPreset
  // inside the worker.
  Result<bridge::RenderValidationResult> validate_episode_render(bridge::RenderValidationRequest request) override {
    PathArgs paths;
    paths.check(request.output_path, "Output path");
    paths.check(request.ffmpeg_path, "FFmpeg path");
    if (!paths.ok) return std::unexpected(paths.ok.error());
    auto result = on_blocking_pool<Result<RenderValidationReport>>(
        "quality-control worker", [request = std::move(request)] {
          return validate_episode_render_worker(request.output_path, preset_for(request.preset).preset,
                                                request.ffmpeg_path);
        });
    if (!result) return std::unexpected(result.error());
    if (!*result) return std::unexpected(result->error());
    return std::move(**result);
  }

  Result<bridge::ThumbnailResult> create_episode_thumbnail(const bridge::AppHandle& app,
                                                           bridge::ThumbnailRequest request) override {
    PathArgs paths;
    for (const auto& p : request.source_paths) paths.check(p, "Thumbnail source path");
    paths.check(request.ffmpeg_path, "FFmpeg path");
    if (!paths.ok) return std::unexpected(paths.ok.error());
    // The thumbnail-specific request check runs after all its path arguments pass.
    if (auto ok = thumbnail::validate_thumbnail_request(request); !ok) return std::unexpected(ok.error());
    auto dir = app.app_data_dir();
    if (!dir) return fail(fill("Could not locate app data: {}", dir.error().text()));
    auto result = on_blocking_pool<Result<thumbnail::ThumbnailOutcome>>(
        "thumbnail worker", [dir = *dir, r = std::move(request)] { return thumbnail::render_episode_thumbnail(dir, r); });
    if (!result) return std::unexpected(result.error());
    // This command shows only the outermost message of a failure.
    if (!*result) return fail(result->error().outermost());
    return std::move(**result);
  }
};

}  // namespace

std::shared_ptr<bridge::RenderCommands> make_render_commands() { return std::make_shared<RenderEngineCommands>(); }

}  // namespace qv::render
