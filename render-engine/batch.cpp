/*
 * Renders long scene sequences in resumable batches and joins them. render_with_checkpoint checks
 * the fingerprint and picks a folder under the checkpoint root. render_batched renders a sequence
 * of nine or more scenes as batches of kScenesPerBatch into part-NNN.mp4 files, and keeps a part
 * only when probe_render_checkpoint accepts its codec, size, pixel format, range, frame rate and
 * length. A part is made under a unique partial name, probed, synced and renamed into place, so a
 * rerun reuses the parts that passed and rebuilds the rest. build_batch_assembly_args then makes
 * one FFmpeg run that crossfades the parts and lays the soundtrack, or silence, under them.
 */
#include "render-engine/batch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "apps/desktop/core/crypto.h"
#include "apps/desktop/core/files.h"
#include "apps/desktop/core/fill.h"
#include "apps/desktop/core/text.h"
#include "platform/process/process.h"
#include "render-engine/stage_clock.h"
#include "render-engine/ffmpeg_run.h"
#include "render-engine/locate.h"
#include "render-engine/mp4_whole.h"
#include "render-engine/probe_json.h"

namespace qv::render {
namespace fs = std::filesystem;

namespace {

std::string os_text(int err) { return std::strerror(err); }

// Zero-padded to three digits, e.g. k = 7 gives part-007.mp4; partial_prefix(7) gives
// part-007.partial-, which begins every temporary name render_batched makes for that batch.
std::string part_name(size_t k) { return fmt::format("part-{:03}.mp4", k); }
std::string partial_prefix(size_t k) { return fmt::format("part-{:03}.partial-", k); }

// Deletes the temporary files that an earlier, interrupted attempt at batch k left behind. Only
// non-directory, non-symlink entries whose names start with that batch's partial prefix are
// removed, so finished parts and other batches' temporaries stay.
Result<void> remove_stale_partials(const fs::path& dir, size_t k) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(Error(ec.message()).context("read render checkpoint directory"));
  const std::string prefix = partial_prefix(k);
  // increment(ec) reports errors through ec instead of throwing. An error that leaves the iterator
  // short of the end is caught at the top of the next pass; one that ends the loop is caught after
  // it.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(Error(ec.message()).context("read render checkpoint entry"));
    struct stat st {};
    // lstat, not stat, so a symlink is judged as itself and never followed; an entry that vanished
    // or cannot be inspected is skipped.
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) continue;
    // A name that is not valid UTF-8 is compared after lossy conversion, so the prefix test still
    // applies to it.
    if (!utf8_lossy(it->path().filename().native()).starts_with(prefix)) continue;
    // ENOENT means the file is already gone, which is the goal, so only other errors fail the
    // cleanup.
    if (::unlink(it->path().c_str()) != 0 && errno != ENOENT)
      return fail(Error(os_text(errno)).context("remove stale partial render batch"));
  }
  if (ec) return fail(Error(ec.message()).context("read render checkpoint entry"));
  return {};
}

}  // namespace

Result<void> render_with_checkpoint(const fs::path& ffmpeg, const std::vector<SequenceScene>& scenes,
                                    const ValidatedAsset* soundtrack, const fs::path& output,
                                    const RenderPreset& preset, const fs::path& checkpoint_root,
                                    std::string_view fingerprint) {
  // The fingerprint becomes a folder name, so it must be exactly 64 hex digits, which keeps
  // separators and dot segments out of the path; every character is checked, not just the length.
  bool hex = fingerprint.size() == 64;
  for (char c : fingerprint)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) hex = false;
  if (!hex) return fail("render checkpoint fingerprint must be 64 hexadecimal characters");
  // Lowercased so the same fingerprint written in either case names one checkpoint folder.
  return render_batched(ffmpeg, scenes, soundtrack, output, preset, checkpoint_root / ascii_lower(fingerprint));
}

// Decides whether a part can be reused. It must be a validated video file that is whole as an MP4,
// and its first video stream must be h264 at the preset's size, pixel format and frame rate with
// TV range. Its duration must be within 0.15 seconds of expected_seconds. Any failure returns an
// error, which render_batched treats as a reason to render the batch again.
Result<void> probe_render_checkpoint(const fs::path& ffmpeg, const fs::path& part, const RenderPreset& preset,
                                     uint32_t expected_seconds) {
  StageTimer timer(Stage::checkpoint_probe);
  auto asset = validate_source_asset(part);
  if (!asset) return std::unexpected(asset.error());
  if (asset->kind != AssetKind::Video) return fail("render checkpoint is not a video");
  // FFprobe reads the header alone: a part cut short in its media data is caught here.
  auto whole = mp4_file_is_whole(part);
  if (!whole) return std::unexpected(whole.error());
  if (!*whole) return fail("render checkpoint is not a video");
  fs::path ffprobe = sibling_ffprobe(ffmpeg);
  // Only the stream fields compared below and the container duration are requested, as JSON, and
  // the run is bounded by kProbeTimeLimit.
  auto run = process::run_capture(ffprobe.native(),
                                  {"-v", "error", "-show_entries",
                                   "stream=codec_type,codec_name,width,height,pix_fmt,color_range,avg_frame_rate:"
                                   "format=duration",
                                   "-of", "json", ffmpeg_path_arg(part)},
                                  kProbeTimeLimit, kDiagnosticsTailBytes);
  if (!run) return fail(std::move(run.error()).context("launch FFprobe for render checkpoint"));
  if (run->timed_out)
    return fail(Error(fill("FFprobe did not finish within {} seconds and was stopped", kProbeTimeLimit.count()))
                    .context("launch FFprobe for render checkpoint"));
  if (!run->status.success()) return fail(fill("FFprobe rejected render checkpoint: {}", utf8_lossy(run->err)));
  auto doc = probe::parse(run->out);
  if (!doc) return fail(std::move(doc.error()).context("parse render checkpoint probe"));
  const probe::Node* streams = probe::member(&*doc, "streams");
  const probe::Node* video = nullptr;
  // The first stream whose codec_type is video is used; audio or other streams listed before it
  // are passed over.
  for (size_t i = 0; i < probe::array_size(streams); ++i) {
    auto t = probe::as_string(probe::member(probe::array_at(streams, i), "codec_type"));
    if (t && *t == "video") {
      video = probe::array_at(streams, i);
      break;
    }
  }
  if (!video) return fail("render checkpoint has no video stream");
  auto duration_text = probe::as_string(probe::member(probe::member(&*doc, "format"), "duration"));
  if (!duration_text) return fail("render checkpoint has no duration");
  double duration = 0;
  {
    std::string_view t = *duration_text;
    // from_chars must consume the whole text: "12.5" passes, while "", "12.5s" or "N/A" fail
    // rather than yield a partial number.
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), duration);
    if (t.empty() || ec != std::errc() || p != t.data() + t.size())
      return fail(Error("invalid float literal").context("render checkpoint duration was invalid"));
  }
  auto str = [&](const char* key) { return probe::as_string(probe::member(video, key)); };
  auto num = [&](const char* key) { return probe::as_unsigned(probe::member(video, key)); };
  // The frame rate is compared as text, so a 30 fps preset needs exactly "30/1"; the duration test
  // allows ±0.15 s, e.g. an expected 25 accepts 24.9 but not 25.2.
  bool ok = str("codec_name") == "h264" && num("width") == preset.width && num("height") == preset.height &&
            str("pix_fmt") == preset.pixel_format && str("color_range") == "tv" &&
            str("avg_frame_rate") == fill("{}/1", preset.fps) &&
            std::fabs(duration - static_cast<double>(expected_seconds)) <= 0.15;
  if (!ok) return fail("render checkpoint media properties are incompatible");
  return {};
}

// Builds the single assembly run. Every part is an input, followed by the soundtrack or a silent
// lavfi source, so audio is always input number parts.size(). It needs at least two video parts
// and one duration per part.
Result<std::vector<std::string>> build_batch_assembly_args(const std::vector<ValidatedAsset>& parts,
                                                           const std::vector<uint32_t>& durations,
                                                           const ValidatedAsset* soundtrack, const fs::path& output,
                                                           const RenderPreset& p) {
  if (auto ok = validate_preset(p); !ok) return std::unexpected(ok.error());
  if (auto ok = validate_output_path(output); !ok) return std::unexpected(ok.error());
  if (parts.size() <= 1 || parts.size() != durations.size())
    return fail("batch assembly requires matching part files and durations");
  for (const auto& part : parts)
    if (part.kind != AssetKind::Video) return fail("batch assembly inputs must be validated video files");
  if (soundtrack && soundtrack->kind != AssetKind::Audio) return fail("soundtrack must be a validated audio asset");
  uint32_t total = 0;
  for (uint32_t d : durations)
    if (__builtin_add_overflow(total, d, &total)) return fail("batch duration overflow");
  // Each join overlaps neighbouring parts by one second, so the output lasts total minus (parts −
  // 1) seconds: parts of 25, 25 and 10 seconds give 58. Fewer seconds than joins would underflow,
  // hence the check.
  if (total < parts.size() - 1) return fail("batch transitions exceed part duration");
  const uint32_t length = static_cast<uint32_t>(total - (parts.size() - 1));

  std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-xerror", "-nostdin", "-y"};
  for (const auto& part : parts) args.insert(args.end(), {"-i", ffmpeg_path_arg(part.canonical_path)});
  if (soundtrack) {
    args.insert(args.end(), {"-i", ffmpeg_path_arg(soundtrack->canonical_path)});
  } else {
    args.insert(args.end(), {"-f", "lavfi", "-i", fill("anullsrc=r={}:cl=stereo", p.audio_sample_rate)});
  }
  std::string graph;
  for (size_t j = 0; j < parts.size(); ++j)
    graph += fill("[{}:v]setpts=PTS-STARTPTS,format={},setparams=range=tv[p{}];", j, p.pixel_format, j);
  std::string current = "p0";
  uint64_t elapsed = 0;
  for (size_t i = 1; i < parts.size(); ++i) {
    elapsed += durations[i - 1];
    std::string next = fill("px{}", i);
    // Transition i starts one second before the end of the video built so far. With durations 25,
    // 25 and 10, the first offset is 25 − 1 = 24 (result 49 s) and the second is 50 − 2 = 48,
    // ending at 58, which equals length.
    graph += fill("[{}][p{}]xfade=transition=fade:duration={}:offset={}[{}];", current, i, 1, elapsed - i, next);
    current = next;
  }
  // After the last join the stream is normalized once more to the preset frame rate, square
  // pixels, pixel format and TV range, and labelled [v] for mapping.
  graph += fill("[{}]fps=fps={}:round=near,setsar=1,format={},setparams=range=tv[v];", current, p.fps, p.pixel_format);
  // A soundtrack is resampled, loudness-normalized, padded with silence and cut to exactly length
  // seconds, with a short fade in and a fade out that starts one second before the end; silence
  // needs only the resample and the cut.
  if (soundtrack) {
    graph += fill(
        "[{}:a]aresample={},aformat=sample_fmts=fltp:channel_layouts=stereo,loudnorm=I=-14:TP=-1:LRA=11,apad,"
        "atrim=duration={},asetpts=PTS-STARTPTS,afade=t=in:st=0:d=0.15,afade=t=out:st={}:d=0.3[a]",
        parts.size(), p.audio_sample_rate, length, length > 0 ? length - 1 : 0);
  } else {
    graph += fill(
        "[{}:a]aresample={},aformat=sample_fmts=fltp:channel_layouts=stereo,atrim=duration={},"
        "asetpts=PTS-STARTPTS[a]",
        parts.size(), p.audio_sample_rate, length);
  }
  args.insert(args.end(), {"-filter_complex", graph, "-map", "[v]", "-map", "[a]", "-t", std::to_string(length)});
  push_encode_args(args, p);
  args.push_back(ffmpeg_path_arg(output));
  return args;
}

Result<void> render_batched(const fs::path& ffmpeg, const std::vector<SequenceScene>& scenes,
                            const ValidatedAsset* soundtrack, const fs::path& output, const RenderPreset& preset,
                            const fs::path& dir) {
  // Eight or fewer scenes fit in one batch, so they render in a single run with no checkpoint
  // folder.
  if (scenes.size() < 9) return render_scene_sequence(ffmpeg, scenes, soundtrack, output, preset);
  {
    std::error_code ec;
    // create_directories succeeds on an existing folder; lstat then rejects a path that is a
    // symlink or a file, so parts are never written through a link.
    fs::create_directories(dir, ec);
    if (ec) return fail(Error(ec.message()).context(fill("create render checkpoint directory: {}", display_path(dir))));
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return fail(Error(os_text(errno)).context("inspect render checkpoint directory"));
    if (!S_ISDIR(st.st_mode)) return fail("render checkpoint path must be a regular directory");
  }
  // The parts are rendered and probed with the same part preset, so a reused part must match what
  // this run would make.
  const RenderPreset part_preset = batch_part_preset(preset);
  std::vector<fs::path> part_paths;
  std::vector<uint32_t> durations;
  // k numbers the parts and start marks the first scene of each batch: 19 scenes make batches of
  // 8, 8 and 3, written as part-000 to part-002.
  for (size_t k = 0, start = 0; start < scenes.size(); ++k, start += kScenesPerBatch) {
    size_t count = std::min(kScenesPerBatch, scenes.size() - start);
    std::vector<SequenceScene> batch(scenes.begin() + static_cast<std::ptrdiff_t>(start),
                                     scenes.begin() + static_cast<std::ptrdiff_t>(start + count));
    fs::path part = dir / part_name(k);
    uint32_t sum = 0;
    for (const auto& s : batch)
      if (__builtin_add_overflow(sum, s.duration_seconds, &sum)) return fail("sequence duration overflow");
    // The expected part length is the scene seconds minus one per join inside the batch: eight
    // 4-second scenes give 32 − 7 = 25.
    if (sum < count - 1) return fail("sequence transition duration exceeds content");
    const uint32_t expected = static_cast<uint32_t>(sum - (count - 1));

    // A part that probes cleanly is kept as it is; a missing, damaged or mismatched one is removed
    // and rendered afresh.
    if (!probe_render_checkpoint(ffmpeg, part, part_preset, expected)) {
      struct stat st {};
      // stat comes first, so a part that does not exist is not an error; only an existing part
      // that cannot be removed stops the render.
      if (::stat(part.c_str(), &st) == 0 && ::unlink(part.c_str()) != 0)
        return fail(Error(os_text(errno)).context("remove invalid render batch checkpoint"));
      if (auto ok = remove_stale_partials(dir, k); !ok) return ok;
      auto uuid = random_uuid_v4();
      if (!uuid) return std::unexpected(uuid.error());
      // Each attempt gets a fresh random name that starts with partial_prefix(k), so two attempts
      // never share a file and the next cleanup finds it.
      fs::path temp = dir / fmt::format("part-{:03}.partial-{}.mp4", k, *uuid);
      // Batches render without the soundtrack; audio is added once, during assembly.
      Result<void> made = render_scene_sequence(ffmpeg, batch, nullptr, temp, part_preset);
      // The new file must pass the same probe a resumed run would apply before it may take the
      // part's name.
      if (made) made = probe_render_checkpoint(ffmpeg, temp, part_preset, expected);
      if (made) {
        // On disk before it takes the part's name (and the name on disk after), so a crash never
        // leaves a part whose bytes were still in memory.
        made = fsync_path(temp);
        if (made) made = rename_replace(temp, part);
        if (!made) made = fail(std::move(made.error()).context("publish validated render batch"));
      }
      // On any failure the temporary file is removed, with the result ignored, and the error names
      // the batch counting from 1.
      if (!made) {
        ::unlink(temp.c_str());
        return fail(std::move(made.error()).context(fill("render scene batch {}", k + 1)));
      }
    }
    part_paths.push_back(part);
    durations.push_back(expected);
  }

  // The parts are validated again to get the canonical paths and kinds that
  // build_batch_assembly_args requires.
  std::vector<ValidatedAsset> parts;
  for (const auto& path : part_paths) {
    auto asset = validate_source_asset(path);
    if (!asset) return std::unexpected(asset.error());
    parts.push_back(std::move(*asset));
  }
  auto args = build_batch_assembly_args(parts, durations, soundtrack, output, preset);
  if (!args) return std::unexpected(args.error());
  // The assembly encodes with the full preset, not the part preset, and writes straight to output.
  return run_ffmpeg(ffmpeg, *args, kBatchAssemblyLabel, ProgressWatch{output});
}

}  // namespace qv::render
