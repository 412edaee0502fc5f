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
#include "render-engine/locate.h"
#include "render-engine/publish.h"
#include "render-engine/quality.h"

namespace qv::render {
namespace fs = std::filesystem;

namespace {

std::string os_text(int err) { return std::strerror(err); }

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

// Pretty JSON helpers: two spaces per level, one member per line, ": " after keys.
struct Pretty {
  std::string out;
  void indent(int level) { out.append(static_cast<size_t>(level) * 2, ' '); }
  void key(int level, std::string_view k, bool first) {
    out += first ? "\n" : ",\n";
    indent(level);
    append_json_string(out, k);
    out += ": ";
  }
  void close(char bracket, int level) {
    out += "\n";
    indent(level);
    out.push_back(bracket);
  }
};

}  // namespace

Result<uint32_t> planned_cut_seconds(const std::vector<SceneInput>& scenes) {
  uint32_t total = 0;
  for (const auto& s : scenes)
    if (__builtin_add_overflow(total, s.duration_seconds, &total)) return fail("total render duration overflow");
  uint64_t transitions = scenes.empty() ? 0 : scenes.size() - 1;
  if (total < transitions) return fail("transition duration exceeds scene duration");
  return static_cast<uint32_t>(total - transitions);
}

Result<void> check_narration_fit(const ExportRequest& request, const fs::path& ffmpeg, uint32_t planned) {
  if (!request.audio_path) return {};
  return check_narration_fit_with(request, find_ffprobe(ffmpeg), planned);
}

Result<void> check_narration_fit_with(const ExportRequest& request, const std::optional<fs::path>& ffprobe,
                                      uint32_t planned) {
  if (!request.audio_path) return {};
  auto asset = validate_source_asset(*request.audio_path);
  if (!asset) return std::unexpected(asset.error());
  if (asset->kind != AssetKind::Audio) return fail("soundtrack must be a WAV, MP3, M4A, AAC, or FLAC audio file");
  auto n = probe_narration_duration_with(ffprobe, asset->canonical_path);
  if (!n) return std::unexpected(n.error());
  const double p = planned;
  if (p - *n > 30 && p > 1.75 * *n)
    return fail(fill("Editing blocked: the planned cut is {}s but narration is only {}s. Regenerate voice from the full "
                     "screenplay or retime scenes to the narration before retrying",
                     one_decimal(p), one_decimal(*n)));
  if (*n - p > 5)
    return fail(fill("Editing blocked: narration is {}s but the planned cut is only {}s. Extend scene timing or "
                     "regenerate narration before retrying",
                     one_decimal(*n), one_decimal(p)));
  return {};
}

std::vector<ExportSceneEntry> export_scene_entries(const std::vector<SceneInput>& scenes) {
  std::vector<ExportSceneEntry> out;
  for (size_t i = 0; i < scenes.size(); ++i) {
    const std::string name = scenes[i].source_path.filename().native();
    std::string file = name.empty() || name == "." || name == ".." ? std::string("unnamed") : utf8_lossy(name);
    out.push_back({i + 1, std::move(file), scenes[i].duration_seconds, scenes[i].motion});
  }
  return out;
}

void apply_retiming_to_result(ExportResult& result, const std::optional<AutomaticRetiming>& retiming) {
  if (!retiming) return;
  result.original_duration_seconds = retiming->original_duration_seconds;
  result.scene_durations_seconds = retiming->scene_durations_seconds;
  result.retimed = true;
  result.retiming_message = retiming->message;
}

std::string export_metadata_text(const ProjectMeta& project, const RenderPreset& preset, uint32_t planned_cut,
                                 const std::vector<ExportSceneEntry>& scenes,
                                 const std::optional<std::string>& audio_file, const std::string& fingerprint,
                                 const std::optional<AutomaticRetiming>& retiming) {
  Pretty w;
  w.out = "{";
  w.key(1, "schemaVersion", true);
  w.out += "3";
  w.key(1, "project", false);
  w.out += "{";
  w.key(2, "projectId", true);
  append_json_string(w.out, project.project_id);
  w.key(2, "projectTitle", false);
  append_json_string(w.out, project.project_title);
  w.key(2, "description", false);
  append_json_string(w.out, project.description);
  w.close('}', 1);
  w.key(1, "presetName", false);
  append_json_string(w.out, preset.name);
  w.key(1, "width", false);
  w.out += std::to_string(preset.width);
  w.key(1, "height", false);
  w.out += std::to_string(preset.height);
  w.key(1, "fps", false);
  w.out += std::to_string(preset.fps);
  w.key(1, "videoRangePolicy", false);
  append_json_string(w.out, kVideoRangePolicy);
  w.key(1, "durationSeconds", false);
  w.out += std::to_string(planned_cut);
  w.key(1, "scenes", false);
  if (scenes.empty()) {
    w.out += "[]";
  } else {
    w.out += "[";
    for (size_t i = 0; i < scenes.size(); ++i) {
      w.out += i ? ",\n" : "\n";
      w.indent(2);
      w.out += "{";
      w.key(3, "order", true);
      w.out += std::to_string(scenes[i].order);
      w.key(3, "sourceFile", false);
      append_json_string(w.out, scenes[i].source_file);
      w.key(3, "durationSeconds", false);
      w.out += std::to_string(scenes[i].duration_seconds);
      w.key(3, "motion", false);
      append_json_string(w.out, camera_motion_name(scenes[i].motion));
      w.close('}', 2);
    }
    w.close(']', 1);
  }
  w.key(1, "audioFile", false);
  if (audio_file) {
    append_json_string(w.out, *audio_file);
  } else {
    w.out += "null";
  }
  w.key(1, "sourceFingerprint", false);
  append_json_string(w.out, fingerprint);
  if (retiming) {
    w.key(1, "automaticRetiming", false);
    w.out += "{";
    w.key(2, "originalDurationSeconds", true);
    w.out += std::to_string(retiming->original_duration_seconds);
    w.key(2, "narrationDurationMilliseconds", false);
    w.out += std::to_string(retiming->narration_duration_milliseconds);
    w.key(2, "retimedDurationSeconds", false);
    w.out += std::to_string(retiming->retimed_duration_seconds);
    w.key(2, "sceneDurationsSeconds", false);
    if (retiming->scene_durations_seconds.empty()) {
      w.out += "[]";
    } else {
      w.out += "[";
      for (size_t i = 0; i < retiming->scene_durations_seconds.size(); ++i) {
        w.out += i ? ",\n" : "\n";
        w.indent(3);
        w.out += std::to_string(retiming->scene_durations_seconds[i]);
      }
      w.close(']', 2);
    }
    w.key(2, "message", false);
    append_json_string(w.out, retiming->message);
    w.close('}', 1);
  }
  w.close('}', 0);
  return w.out;
}

namespace {

Result<void> render_and_write_export_metadata(const ExportRequest& request, const fs::path& ffmpeg,
                                              const std::vector<SequenceScene>& scenes,
                                              const std::optional<ValidatedAsset>& narration,
                                              const fs::path& partial_video, const RenderPreset& preset,
                                              const std::string& fingerprint, uint32_t planned_cut,
                                              const fs::path& partial_metadata,
                                              const std::optional<AutomaticRetiming>& retiming) {
  fs::path root = folder_of(request.output_path) / kCheckpointRootName;
  if (auto ok = render_with_checkpoint(ffmpeg, scenes, narration ? &*narration : nullptr, partial_video, preset, root,
                                       fingerprint);
      !ok)
    return ok;
  auto again = compute_source_fingerprint(request);
  if (!again) return std::unexpected(again.error());
  if (*again != fingerprint) return fail("source assets changed while the edit was rendering; retry with stable inputs");
  if (auto qc = validate_rendered_mp4(partial_video, ffmpeg, preset, true, planned_cut); !qc)
    return fail(fill("FFmpeg completed but output validation failed for {}: {}", display_path(partial_video),
                     qc.error().text()));
  std::optional<std::string> audio_file;
  if (narration) audio_file = utf8_lossy(narration->canonical_path.filename().native());
  std::string text = export_metadata_text(request.project, preset, planned_cut, export_scene_entries(request.scenes),
                                          audio_file, fingerprint, retiming);
  if (auto ok = write_whole(partial_metadata, text); !ok)
    return fail(std::move(ok.error()).context(fill("write export metadata: {}", display_path(partial_metadata))));
  return {};
}

}  // namespace

Result<ExportResult> render_export_job(const ExportRequest& request, const std::string& fingerprint,
                                       const std::optional<AutomaticRetiming>& retiming) {
  if (auto ok = check_project_texts(request.project); !ok) return std::unexpected(ok.error());
  if (auto ok = check_output_target(request.output_path, request.overwrite); !ok) return std::unexpected(ok.error());
  const fs::path metadata_path = with_extension(request.output_path, "export.json");
  if (auto ok = check_output_target(metadata_path, request.overwrite); !ok) return std::unexpected(ok.error());
  auto assets = validate_scene_sources(request.scenes);
  if (!assets) return std::unexpected(assets.error());
  for (const auto& a : *assets)
    if (a.kind != AssetKind::Image) return fail("every scene source must be a PNG, JPEG, or WebP image");
  {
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
  auto ffmpeg = locate_ffmpeg(request.ffmpeg_path);
  if (!ffmpeg) return std::unexpected(ffmpeg.error());
  auto planned = planned_cut_seconds(request.scenes);
  if (!planned) return std::unexpected(planned.error());
  if (auto ok = check_narration_fit(request, *ffmpeg, *planned); !ok) return std::unexpected(ok.error());
  auto partial_video = sibling_temp_path(request.output_path, "partial");
  if (!partial_video) return std::unexpected(partial_video.error());
  const fs::path partial_metadata = with_extension(*partial_video, "export.json");
  auto cleanup = [&] {
    ::unlink(partial_video->c_str());
    ::unlink(partial_metadata.c_str());
  };
  if (auto ok = render_and_write_export_metadata(request, *ffmpeg, scenes, narration, *partial_video, preset,
                                                 fingerprint, *planned, partial_metadata, retiming);
      !ok) {
    cleanup();
    return std::unexpected(ok.error());
  }
  if (auto ok = publish_render_outputs(*partial_video, partial_metadata, request.output_path, metadata_path); !ok) {
    cleanup();
    return std::unexpected(ok.error());
  }
  {
    std::error_code ec;
    fs::remove_all(folder_of(request.output_path) / kCheckpointRootName / ascii_lower(fingerprint), ec);
  }
  auto out = canonical_path(request.output_path);
  if (!out) return fail(std::move(out.error()).context("canonicalize rendered output"));
  auto meta = canonical_path(metadata_path);
  if (!meta) return fail(std::move(meta.error()).context("canonicalize export metadata"));
  struct stat st {};
  if (::stat(out->c_str(), &st) != 0) return fail(os_text(errno));

  ExportResult result;
  result.output_path = *out;
  result.metadata_path = *meta;
  result.bytes_written = static_cast<uint64_t>(st.st_size);
  result.preset_name = preset.name;
  result.width = preset.width;
  result.height = preset.height;
  result.fps = preset.fps;
  result.video_range_policy = kVideoRangePolicy;
  result.duration_seconds = *planned;
  result.original_duration_seconds = *planned;
  result.scene_durations_seconds = scene_duration_list(request.scenes);
  result.scene_count = request.scenes.size();
  apply_retiming_to_result(result, retiming);
  return result;
}

Result<ExportResult> render_export_worker(const ExportRequest& request) {
  auto fingerprint = compute_source_fingerprint(request);
  if (!fingerprint) return std::unexpected(fingerprint.error());
  return render_export_job(request, *fingerprint, std::nullopt);
}

}  // namespace qv::render
