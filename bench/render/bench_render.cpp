// bench_render [sequence|cached-edit|batched|all]
//
// Measures the local render engine against references run side by side on the same machine:
//  - sequence: a fixed 20-second, 3-scene edit at delivery1080p30, in seconds per output second,
//    against the floor of FFmpeg re-encoding the same frames with the same x264/AAC arguments.
//  - cached-edit: a repeated episode edit of 60 scenes (~300 MB of sources) answered from its
//    checkpoint, against sha256sum reading the same files.
//  - batched: a 12-scene render through checkpointed batches against the direct single-run path,
//    with the share of its time that the checks of its parts take.
// Each line reports both times and their ratio, then where the measured call spent its time:
// children started, and wall time per stage (version test, FFprobe lookup, decode checks, probes,
// fingerprint, the FFmpeg run, quality control, publishing). Stages that run side by side each
// count their own wall time. Not a test: nothing is asserted.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process/process.h"
#include "render-engine/batch.h"
#include "render-engine/episode_edit.h"
#include "render-engine/export_job.h"
#include "render-engine/mp4_whole.h"
#include "render-engine/stage_clock.h"
#include "render-engine/scene_sequence.h"

namespace fs = std::filesystem;
using namespace qv;
using namespace qv::render;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_render: %s\n", what.c_str());
  std::exit(1);
}

void ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
  all.insert(all.end(), args.begin(), args.end());
  auto r = process::run_capture("ffmpeg", all);
  if (!r || !r->status.success()) die("ffmpeg failed: " + (r ? r->err : r.error().text()));
}

struct Scratch {
  fs::path dir;
  Scratch() {
    std::string tmpl = (fs::temp_directory_path() / "qv-bench-render-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) die("mkdtemp");
    dir = tmpl;
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// Where the time of one measured call went, from the engine's own stage clock: start() before
// the call, stop() right after it, print() whenever.
struct Breakdown {
  uint64_t children_before = 0;
  uint64_t children = 0;
  std::array<StageTotal, kStageCount> totals{};
  void start() {
    reset_stage_totals();
    children_before = process::children_started();
  }
  void stop() {
    totals = stage_totals();
    children = process::children_started() - children_before;
  }
  void print(double total) const {
    std::printf("    children started: %llu\n", static_cast<unsigned long long>(children));
    double staged = 0;
    for (size_t i = 0; i < kStageCount; ++i) {
      if (totals[i].runs == 0) continue;
      staged += totals[i].seconds;
      std::printf("    %-18s %3llu x  %7.3f s\n", std::string(stage_name(static_cast<Stage>(i))).c_str(),
                  static_cast<unsigned long long>(totals[i].runs), totals[i].seconds);
    }
    std::printf("    %-18s        %7.3f s (the call's %.3f s less the stages; below zero when they overlap)\n",
                "rest", total - staged, total);
  }
};

ValidatedAsset asset(const fs::path& p) {
  auto a = validate_source_asset(p);
  if (!a) die(a.error().text());
  return *a;
}

RenderPreset small_preset() {
  RenderPreset p = build_preset("Bench 360p 30 fps", false, 30);
  p.width = 640;
  p.height = 360;
  p.x264_preset = "veryfast";
  return p;
}

void bench_sequence() {
  Scratch s;
  ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=2400x1600:rate=1", "-frames:v", "1", (s.dir / "a.png").string()});
  ffmpeg({"-f", "lavfi", "-i", "mandelbrot=size=1600x1200:rate=1", "-frames:v", "1", "-pix_fmt", "yuvj420p",
          (s.dir / "b.jpg").string()});
  ffmpeg({"-f", "lavfi", "-i", "smptehdbars=size=1920x1080:rate=1", "-frames:v", "1", (s.dir / "c.png").string()});
  ffmpeg({"-f", "lavfi", "-i", "sine=frequency=220:sample_rate=44100:duration=21", "-ac", "2",
          (s.dir / "voice.wav").string()});
  const RenderPreset preset = delivery_1080p_30();
  std::vector<SequenceScene> scenes = {{asset(s.dir / "a.png"), 7, SceneMotion::push_in},
                                       {asset(s.dir / "b.jpg"), 8, SceneMotion::pan_left},
                                       {asset(s.dir / "c.png"), 7, SceneMotion::pull_out}};
  ValidatedAsset voice = asset(s.dir / "voice.wav");
  Breakdown b;
  b.start();
  auto start = Clock::now();
  if (auto r = render_scene_sequence("ffmpeg", scenes, &voice, s.dir / "edit.mp4", preset); !r) die(r.error().text());
  double ours = seconds_since(start);
  b.stop();
  Breakdown render_breakdown = b;

  // The same scenes through the whole export (what render_export does: checks, decode checks,
  // render, second fingerprint, quality control, publishing).
  ExportRequest request;
  request.scenes = {{s.dir / "a.png", 7, SceneMotion::push_in},
                    {s.dir / "b.jpg", 8, SceneMotion::pan_left},
                    {s.dir / "c.png", 7, SceneMotion::pull_out}};
  request.audio_path = s.dir / "voice.wav";
  request.output_path = s.dir / "export" / "edit.mp4";
  request.preset = {"delivery1080p30", preset};
  request.project = {"bench", "Bench", ""};
  fs::create_directories(s.dir / "export");
  b.start();
  start = Clock::now();
  if (auto r = render_export_worker(request); !r) die(r.error().text());
  double exported = seconds_since(start);
  b.stop();
  Breakdown export_breakdown = b;

  // The floor: the same frames and sound encoded once more with the same encoder arguments.
  std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i",
                                   (s.dir / "edit.mp4").string(), "-map", "0:v", "-map", "0:a"};
  push_encode_args(args, preset);
  args.push_back((s.dir / "floor.mp4").string());
  start = Clock::now();
  auto r = process::run_capture("ffmpeg", args);
  if (!r || !r->status.success()) die("floor encode failed");
  double floor = seconds_since(start);
  const double length = 20.0;
  std::printf("sequence 1080p30 3 scenes 20 s: render %.3f s/output-s, encode floor %.3f s/output-s, ratio %.2fx\n",
              ours / length, floor / length, ours / floor);
  render_breakdown.print(ours);
  std::printf("  the same as a whole export: %.3f s, ratio %.2fx to the floor\n", exported, exported / floor);
  export_breakdown.print(exported);
}

void bench_cached_edit() {
  Scratch s;
  fs::path media = s.dir / "media";
  fs::create_directories(media);
  // 60 distinct noise images of ~5 MB each.
  ffmpeg({"-f", "lavfi", "-i", "nullsrc=size=1600x1040:rate=60,geq=lum='random(1)*255':cb='random(2)*255':cr=128",
          "-frames:v", "60", "-start_number", "0", (media / "scene%02d.png").string()});
  ffmpeg({"-f", "lavfi", "-i", "sine=frequency=220:sample_rate=48000:duration=118", "-ac", "2",
          (media / "narration.wav").string()});
  EditRequest request;
  request.episode_id = "bench-episode";
  request.source_revision = "rev-1";
  for (int i = 0; i < 60; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "scene%02d.png", i);
    request.scenes.push_back({media / name, 3, SceneMotion::still});
  }
  request.audio_path = media / "narration.wav";
  request.preset = {"bench360p30", small_preset()};
  request.project = {"bench", "Bench", ""};
  uint64_t total_bytes = 0;
  std::vector<std::string> files;
  for (const auto& sc : request.scenes) {
    total_bytes += fs::file_size(sc.source_path);
    files.push_back(sc.source_path.string());
  }
  total_bytes += fs::file_size(*request.audio_path);
  files.push_back(request.audio_path->string());

  Breakdown b;
  b.start();
  auto start = Clock::now();
  auto first = render_episode_edit_worker(s.dir / "data", request);
  double fresh = seconds_since(start);
  if (!first) die(first.error().text());
  b.stop();
  Breakdown fresh_breakdown = b;
  std::printf("first edit 60 scenes (fresh render, batched): %.3f s\n", fresh);
  fresh_breakdown.print(fresh);
  b.start();
  start = Clock::now();
  auto cached = render_episode_edit_worker(s.dir / "data", request);
  double ours = seconds_since(start);
  b.stop();
  Breakdown cached_breakdown = b;
  if (!cached || !cached->cached) die("the repeated edit was not answered from its checkpoint");
  start = Clock::now();
  auto sum = process::run_capture("sha256sum", files);
  double reference = seconds_since(start);
  if (!sum || !sum->status.success()) die("sha256sum failed");
  // The fingerprint alone (what the cached call hashes), to separate hashing from process starts.
  ExportRequest fingerprinted;
  fingerprinted.scenes = request.scenes;
  fingerprinted.audio_path = request.audio_path;
  fingerprinted.preset = request.preset;
  fingerprinted.project = request.project;
  start = Clock::now();
  auto fp = compute_source_fingerprint(fingerprinted);
  double hashing = seconds_since(start);
  if (!fp) die(fp.error().text());
  start = Clock::now();
  auto version = process::run_capture("ffprobe", {"-version"});
  double one_start = seconds_since(start);
  (void)version;
  std::printf("cached edit 60 scenes %.0f MB: %.3f s, sha256sum %.3f s, ratio %.2fx\n",
              static_cast<double>(total_bytes) / 1e6, ours, reference, ours / reference);
  std::printf("  the fingerprint alone: %.3f s, ratio %.2fx to sha256sum; one FFprobe start here: %.3f s\n", hashing,
              hashing / reference, one_start);
  cached_breakdown.print(ours);

}

void bench_batched() {
  Scratch s;
  std::vector<SequenceScene> scenes;
  for (int i = 0; i < 12; ++i) {
    fs::path p = s.dir / ("s" + std::to_string(i) + ".png");
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=1", "-frames:v", "1", p.string()});
    scenes.push_back({asset(p), 4, static_cast<SceneMotion>(i % 5)});
  }
  const RenderPreset preset = small_preset();
  Breakdown b;
  b.start();
  auto start = Clock::now();
  if (auto r = render_scene_sequence("ffmpeg", scenes, nullptr, s.dir / "direct.mp4", preset); !r) die(r.error().text());
  double direct = seconds_since(start);
  b.start();
  start = Clock::now();
  if (auto r = render_batched("ffmpeg", scenes, nullptr, s.dir / "batched.mp4", preset, s.dir / "checkpoints"); !r)
    die(r.error().text());
  double batched = seconds_since(start);
  b.stop();
  std::printf("12 scenes 360p30: batched %.3f s, direct %.3f s, ratio %.2fx\n", batched, direct, batched / direct);
  const double probes = b.totals[static_cast<size_t>(Stage::checkpoint_probe)].seconds;
  // The whole-file check of the parts on its own, without FFprobe's start.
  size_t checked = 0;
  start = Clock::now();
  for (const auto& part : fs::directory_iterator(s.dir / "checkpoints"))
    if (auto whole = mp4_file_is_whole(part.path()); whole && *whole) ++checked;
  const double whole_check = seconds_since(start);
  std::printf("  checkpoint probes: %.3f s, %.1f %% of the batched render; the whole-file check alone %.3f ms a part\n",
              probes, 100 * probes / batched, 1e3 * whole_check / static_cast<double>(std::max<size_t>(checked, 1)));
  b.print(batched);
}

}  // namespace

int main(int argc, char** argv) {
  std::string which = argc > 1 ? argv[1] : "all";
  if (which == "sequence" || which == "all") bench_sequence();
  if (which == "cached-edit" || which == "all") bench_cached_edit();
  if (which == "batched" || which == "all") bench_batched();
  return 0;
}
