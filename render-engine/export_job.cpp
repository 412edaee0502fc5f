/*
 * Runs one export. It checks the project texts, output targets and scene images, locates FFmpeg
 * and checks that the narration fits the planned cut. It then renders through the checkpointed
 * batch renderer into sibling temporary files and publishes the video with its JSON metadata.
 * JobTools carries the located FFmpeg, a lazily found FFprobe and one cached narration probe, so
 * the several narration checks in a job share one probe. The source fingerprint is computed again
 * after rendering, and a mismatch discards the render; the result is read back from the published
 * files, with retiming overriding the scene durations it reports.
 */
#include "render-engine/export_job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "apps/desktop/core/fill.h"
#include "apps/desktop/core/text.h"
#include "render-engine/batch.h"
#include "render-engine/image_decode.h"
#include "render-engine/locate.h"
#include "render-engine/publish.h"
#include "render-engine/quality.h"
#include "render-engine/side_job.h"
#include "render-engine/stage_clock.h"

namespace qv::render {
namespace fs = std::filesystem;

namespace {

std::string os_text(int err) { return std::strerror(err); }

// A bare file name has an empty parent; this returns "." instead, so callers always get a usable
// directory.
fs::path folder_of(const fs::path& p) { return p.parent_path().empty() ? fs::path(".") : p.parent_path(); }

// Writes the whole text to a new file (created or truncated).
Result<void> write_whole(const fs::path& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(os_text(errno));
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return fail(os_text(e));
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return fail(os_text(errno));
  return {};
}

}  // namespace

// FFprobe is looked up on first use only. ffprobe_ holds the answer even when it is "not found",
// so a missing FFprobe is not searched for again.
const std::optional<fs::path>& JobTools::ffprobe() {
  if (!ffprobe_) ffprobe_.emplace(find_ffprobe(ffmpeg_));
  return *ffprobe_;
}

// One narration is cached, and a call for another path probes again and replaces it. A failed
// probe is cached like a success, so repeated checks give the same error.
Result<double> JobTools::narration_seconds(const fs::path& narration) {
  if (!narration_ || narration_->first != narration)
    narration_.emplace(narration, probe_narration_duration_with(ffprobe(), narration));
  return narration_->second;
}

// Seeds the cache with a probe made elsewhere, e.g. one run in a side job, so narration_seconds
// returns it without probing.
void JobTools::remember_narration(const fs::path& narration, Result<double> seconds) {
  narration_.emplace(narration, std::move(seconds));
}

Result<void> check_narration_fit(const ExportRequest& request, const fs::path& ffmpeg, uint32_t planned) {
  if (!request.audio_path) return {};
  return check_narration_fit_with(request, find_ffprobe(ffmpeg), planned);
}

// Validates the file as audio before probing, so a wrong kind fails with the soundtrack message
// rather than a probe error; the overload below does the same through the JobTools cache.
Result<void> check_narration_fit_with(const ExportRequest& request, const std::optional<fs::path>& ffprobe,
                                      uint32_t planned) {
  if (!request.audio_path) return {};
  auto asset = validate_source_asset(*request.audio_path);
  if (!asset) return std::unexpected(asset.error());
  if (asset->kind != AssetKind::Audio) return fail("soundtrack must be a WAV, MP3, M4A, AAC, or FLAC audio file");
  auto n = probe_narration_duration_with(ffprobe, asset->canonical_path);
  if (!n) return std::unexpected(n.error());
  return check_cut_fits_narration(planned, *n);
}

Result<void> check_narration_fit_with(const ExportRequest& request, JobTools& tools, uint32_t planned) {
  if (!request.audio_path) return {};
  auto asset = validate_source_asset(*request.audio_path);
  if (!asset) return std::unexpected(asset.error());
  if (asset->kind != AssetKind::Audio) return fail("soundtrack must be a WAV, MP3, M4A, AAC, or FLAC audio file");
  auto n = tools.narration_seconds(asset->canonical_path);
  if (!n) return std::unexpected(n.error());
  return check_cut_fits_narration(planned, *n);
}

// Scenes are numbered from 1 in request order. A path with no usable file name ("", "." or "..")
// is listed as "unnamed", and other names are converted lossily to UTF-8.
std::vector<ExportSceneEntry> export_scene_entries(const std::vector<SceneInput>& scenes) {
  std::vector<ExportSceneEntry> out;
  for (size_t i = 0; i < scenes.size(); ++i) {
    const std::string name = scenes[i].source_path.filename().native();
    std::string file = name.empty() || name == "." || name == ".." ? std::string("unnamed") : utf8_lossy(name);
    out.push_back({i + 1, std::move(file), scenes[i].duration_seconds, scenes[i].motion});
  }
  return out;
}

// Reads the size from the published file. Both duration fields start at the planned cut, and
// apply_retiming_to_result replaces the original length and scene durations when retiming
// happened.
Result<ExportResult> published_export_result(const fs::path& output, const fs::path& metadata,
                                             const RenderPreset& preset, uint32_t planned_cut,
                                             const std::vector<SceneInput>& scenes) {
  struct stat st {};
  if (::stat(output.c_str(), &st) != 0) return fail(os_text(errno));
  ExportResult result;
  result.output_path = output;
  result.metadata_path = metadata;
  result.bytes_written = static_cast<uint64_t>(st.st_size);
  result.preset_name = preset.name;
  result.width = preset.width;
  result.height = preset.height;
  result.fps = preset.fps;
  result.video_range_policy = kVideoRangePolicy;
  result.duration_seconds = planned_cut;
  result.original_duration_seconds = planned_cut;
  result.scene_durations_seconds = scene_duration_list(scenes);
  result.scene_count = scenes.size();
  return result;
}

void apply_retiming_to_result(ExportResult& result, const std::optional<AutomaticRetiming>& retiming) {
  if (!retiming) return;
  result.original_duration_seconds = retiming->original_duration_seconds;
  result.scene_durations_seconds = retiming->scene_durations_seconds;
  result.retimed = true;
  result.retiming_message = retiming->message;
}

// The sourceFingerprint field is what export_metadata_fingerprint_matches reads to decide whether
// an earlier cut can be reused; the retiming block is written only when retiming is present.
std::string export_metadata_text(const ProjectMeta& project, const RenderPreset& preset, uint32_t planned_cut,
                                 const std::vector<ExportSceneEntry>& scenes,
                                 const std::optional<std::string>& audio_file, const std::string& fingerprint,
                                 const std::optional<AutomaticRetiming>& retiming) {
  std::string out;
  json::JsonWriter w(out, json::Layout::pretty);
  w.begin_object();
  w.key("schemaVersion");
  w.unsigned_integer(3);
  w.key("project");
  w.begin_object();
  write_pretty_str_field(w, "projectId", project.project_id);
  write_pretty_str_field(w, "projectTitle", project.project_title);
  write_pretty_str_field(w, "description", project.description);
  w.end_object();
  write_pretty_str_field(w, "presetName", preset.name);
  write_pretty_u32_field(w, "width", preset.width);
  write_pretty_u32_field(w, "height", preset.height);
  write_pretty_u32_field(w, "fps", preset.fps);
  write_pretty_str_field(w, "videoRangePolicy", kVideoRangePolicy);
  write_pretty_u32_field(w, "durationSeconds", planned_cut);
  write_export_scenes(w, scenes);
  write_export_audio_file(w, audio_file);
  write_pretty_str_field(w, "sourceFingerprint", fingerprint);
  if (retiming) write_export_automatic_retiming(w, *retiming);
  end_pretty_object(w);
  // Every value written here is text or a number: the writer cannot fail.
  return out;
}

namespace {

// Renders into the temporary video with a checkpoint folder beside the output, then checks the
// result and writes the temporary metadata. Nothing is published here, so the caller can delete
// both files on failure.
Result<void> render_and_write_export_metadata(const ExportRequest& request, JobTools& tools,
                                              const std::vector<SequenceScene>& scenes,
                                              const std::optional<ValidatedAsset>& narration,
                                              const fs::path& partial_video, const RenderPreset& preset,
                                              const std::string& fingerprint, uint32_t planned_cut,
                                              const fs::path& partial_metadata,
                                              const std::optional<AutomaticRetiming>& retiming) {
  fs::path root = folder_of(request.output_path) / kCheckpointRootName;
  if (auto ok = render_with_checkpoint(tools.ffmpeg(), scenes, narration ? &*narration : nullptr, partial_video, preset, root,
                                       fingerprint);
      !ok)
    return ok;
  // The second reading of the sources and the quality check of the new video read different
  // files: they run side by side, and their answers are taken in this order.
  const std::optional<fs::path>& ffprobe = tools.ffprobe();
  // Started before the second fingerprint so the two run together; the order of the get() calls
  // below still reports a changed source ahead of a failed quality check.
  SideJob<Result<void>> qc(
      [&] { return validate_rendered_mp4_with(partial_video, ffprobe, preset, true, planned_cut); });
  auto again = compute_source_fingerprint(request);
  if (!again) return std::unexpected(again.error());
  // A source that changed mid-render would leave the video out of step with its fingerprint, so
  // the render is rejected.
  if (*again != fingerprint) return fail("source assets changed while the edit was rendering; retry with stable inputs");
  if (auto& checked = qc.get(); !checked)
    return fail(fill("FFmpeg completed but output validation failed for {}: {}", display_path(partial_video),
                     checked.error().text()));
  StageTimer publishing(Stage::publishing);
  std::optional<std::string> audio_file;
  // Only the narration's file name is recorded, not its folder.
  if (narration) audio_file = utf8_lossy(narration->canonical_path.filename().native());
  // The entries come from request.scenes, the caller's scene inputs, not from the engine list
  // rendered above.
  std::string text = export_metadata_text(request.project, preset, planned_cut, export_scene_entries(request.scenes),
                                          audio_file, fingerprint, retiming);
  if (auto ok = write_whole(partial_metadata, text); !ok)
    return fail(std::move(ok.error()).context(fill("write export metadata: {}", display_path(partial_metadata))));
  return {};
}

}  // namespace

namespace {
Result<ExportResult> render_export_job_in(const ExportRequest& request, const std::string& fingerprint,
                                          const std::optional<AutomaticRetiming>& retiming, JobTools* located);
}  // namespace

Result<ExportResult> render_export_job(const ExportRequest& request, const std::string& fingerprint,
                                       const std::optional<AutomaticRetiming>& retiming) {
  return render_export_job_in(request, fingerprint, retiming, nullptr);
}

// Reuses the caller's JobTools, and with them any FFprobe lookup or narration probe already made.
Result<ExportResult> render_export_job(const ExportRequest& request, const std::string& fingerprint,
                                       const std::optional<AutomaticRetiming>& retiming, JobTools& tools) {
  return render_export_job_in(request, fingerprint, retiming, &tools);
}

namespace {

// `located`: the tools of a job that has found FFmpeg already; null: found here, in its place.
Result<ExportResult> render_export_job_in(const ExportRequest& request, const std::string& fingerprint,
                                          const std::optional<AutomaticRetiming>& retiming, JobTools* located) {
  if (auto ok = check_project_texts(request.project); !ok) return std::unexpected(ok.error());
  // An earlier export that a crash left under its backup name is back before the target is judged.
  recover_interrupted_renders(request.output_path);
  // Both the video and its export.json must be writable under the overwrite flag before any work
  // starts.
  if (auto ok = check_output_target(request.output_path, request.overwrite); !ok) return std::unexpected(ok.error());
  const fs::path metadata_path = with_extension(request.output_path, "export.json");
  if (auto ok = check_output_target(metadata_path, request.overwrite); !ok) return std::unexpected(ok.error());
  auto assets = validate_scene_sources(request.scenes);
  if (!assets) return std::unexpected(assets.error());
  for (const auto& a : *assets)
    if (a.kind != AssetKind::Image) return fail("every scene source must be a PNG, JPEG, or WebP image");
  {
    // Only an existing output can coincide with a source. Its canonical path is compared with each
    // source's, so a link or relative path to an input is caught too.
    struct stat st {};
    if (::stat(request.output_path.c_str(), &st) == 0) {
      auto out = canonical_path(request.output_path);
      if (!out) return std::unexpected(out.error());
      for (const auto& a : *assets)
        if (a.canonical_path == *out) return fail("render output must not replace a source asset");
    }
  }
  std::vector<SequenceScene> scenes = engine_scene_list(request.scenes, *assets);
  std::optional<ValidatedAsset> narration;
  if (request.audio_path) {
    auto a = validate_source_asset(*request.audio_path);
    if (!a) return std::unexpected(a.error());
    narration = std::move(*a);
  }
  const RenderPreset& preset = request.preset.preset;
  // A job called without tools locates FFmpeg here and owns its JobTools; tools refers to
  // whichever set applies.
  std::optional<JobTools> own;
  if (!located) {
    auto ffmpeg = locate_ffmpeg(request.ffmpeg_path);
    if (!ffmpeg) return std::unexpected(ffmpeg.error());
    own.emplace(std::move(*ffmpeg));
  }
  JobTools& tools = located ? *located : *own;
  auto planned = planned_cut_seconds(request.scenes);
  if (!planned) return std::unexpected(planned.error());
  {
    // The still images are decoded while the narration is probed; the narration's answer comes first.
    SideJob<Result<void>> decoded([&] { return check_images_decode(tools.ffmpeg(), *assets); });
    // The narration fit is awaited before the decode result, so when both fail the narration error
    // is the one returned.
    if (auto ok = check_narration_fit_with(request, tools, *planned); !ok) return std::unexpected(ok.error());
    if (auto& ok = decoded.get(); !ok) return std::unexpected(ok.error());
  }
  // The temporary files sit beside the output, and the metadata temporary is named from the video
  // temporary the same way the published pair is named.
  auto partial_video = sibling_temp_path(request.output_path, "partial");
  if (!partial_video) return std::unexpected(partial_video.error());
  const fs::path partial_metadata = with_extension(*partial_video, "export.json");
  ActiveTemporary active({*partial_video, partial_metadata});
  // Removes both temporaries and ignores errors, since either may not exist yet; it runs whenever
  // rendering or publishing fails.
  auto cleanup = [&] {
    ::unlink(partial_video->c_str());
    ::unlink(partial_metadata.c_str());
  };
  if (auto ok = render_and_write_export_metadata(request, tools, scenes, narration, *partial_video, preset,
                                                 fingerprint, *planned, partial_metadata, retiming);
      !ok) {
    cleanup();
    return std::unexpected(ok.error());
  }
  {
    StageTimer publishing(Stage::publishing);
    if (auto ok = publish_render_outputs(*partial_video, partial_metadata, request.output_path, metadata_path); !ok) {
      cleanup();
      return std::unexpected(ok.error());
    }
    std::error_code ec;
    // The checkpoint parts are needed only until publishing succeeds; removal errors are ignored
    // and leave the export valid.
    fs::remove_all(folder_of(request.output_path) / kCheckpointRootName / ascii_lower(fingerprint), ec);
  }
  // Paths are canonicalized after publishing, so the result names the files as they now stand.
  auto out = canonical_path(request.output_path);
  if (!out) return fail(std::move(out.error()).context("canonicalize rendered output"));
  auto meta = canonical_path(metadata_path);
  if (!meta) return fail(std::move(meta.error()).context("canonicalize export metadata"));
  auto result = published_export_result(*out, *meta, preset, *planned, request.scenes);
  if (result) apply_retiming_to_result(*result, retiming);
  return result;
}

}  // namespace

// Entry point for a plain export: the fingerprint is taken from the request, there is no retiming,
// and the job locates FFmpeg itself.
Result<ExportResult> render_export_worker(const ExportRequest& request) {
  auto fingerprint = compute_source_fingerprint(request);
  if (!fingerprint) return std::unexpected(fingerprint.error());
  return render_export_job(request, *fingerprint, std::nullopt);
}

}  // namespace qv::render
