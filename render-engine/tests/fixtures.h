#pragma once
// Test fixtures: a scratch folder, small media made with the real FFmpeg, and the small preset that
// keeps real renders quick on CI.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process/process.h"
#include "render-engine/preset.h"

namespace qv::render::testing {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "qv-render-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    path_ = made ? fs::path(made) : fs::path();
    path_ = fs::canonical(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

inline void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The entry names of a folder, sorted.
inline std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

inline std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void make_executable(const fs::path& path, const std::string& script) {
  write_bytes(path, script);
  ::chmod(path.c_str(), 0755);
}

// Runs the real FFmpeg to make a fixture; fails the test when it cannot.
inline void ffmpeg_make(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
  all.insert(all.end(), args.begin(), args.end());
  auto r = process::run_capture("ffmpeg", all);
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_TRUE(r->status.success()) << r->err;
}

inline void make_png(const fs::path& path, int w = 320, int h = 240) {
  ffmpeg_make({"-f", "lavfi", "-i", "testsrc=size=" + std::to_string(w) + "x" + std::to_string(h) + ":rate=1",
               "-frames:v", "1", path.string()});
}

// A full-range (JPEG-range) still, as cameras and image services write them.
inline void make_fullrange_jpeg(const fs::path& path, int w = 400, int h = 300) {
  ffmpeg_make({"-f", "lavfi", "-i", "smptebars=size=" + std::to_string(w) + "x" + std::to_string(h) + ":rate=1",
               "-frames:v", "1", "-pix_fmt", "yuvj420p", path.string()});
}

inline void make_wav(const fs::path& path, double seconds) {
  ffmpeg_make({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds),
               "-ac", "2", path.string()});
}

// 320 x 180 at 30 fps with veryfast x264: passes validate_preset, renders in moments.
inline RenderPreset small_test_preset() {
  RenderPreset p = build_preset("Test 180p 30 fps", false, 30);
  p.width = 320;
  p.height = 180;
  p.x264_preset = "veryfast";
  p.crf = 28;
  p.audio_bitrate = "64k";
  return p;
}

}  // namespace qv::render::testing

namespace qv::render::testing {

// A stand-in FFmpeg folder: "ffmpeg" logs the last argument (the output) of every render (not of
// the image decode checks, which write to standard output) to
// `log` and runs the real FFmpeg, failing instead when that argument contains `fail_when`;
// "ffprobe" is the real one.
struct WrappedFfmpeg {
  fs::path dir;
  fs::path ffmpeg;
  fs::path log;
  WrappedFfmpeg(const fs::path& folder, const std::string& fail_when = "", const std::string& hang_when = "") {
    dir = folder;
    fs::create_directories(dir);
    ffmpeg = dir / "ffmpeg";
    log = dir / "renders.log";
    auto real = process::run_capture("sh", {"-c", "command -v ffmpeg; command -v ffprobe"});
    std::string paths = real ? real->out : "";
    std::string real_ffmpeg = paths.substr(0, paths.find('\n'));
    std::string real_ffprobe = paths.substr(paths.find('\n') + 1);
    real_ffprobe = real_ffprobe.substr(0, real_ffprobe.find('\n'));
    std::error_code ec;
    fs::remove(dir / "ffprobe", ec);
    fs::create_symlink(real_ffprobe, dir / "ffprobe");
    std::string script = "#!/bin/sh\nif [ \"$1\" = -version ]; then exec '" + real_ffmpeg + "' \"$@\"; fi\n" +
                         "for last; do :; done\n" +
                         // A decode check writes to standard output ("-"): only renders are logged.
                         "if [ \"$last\" = - ]; then exec '" + real_ffmpeg + "' \"$@\"; fi\n" +
                         "echo \"$last\" >> '" + log.string() + "'\n";
    if (!fail_when.empty())
      script += "case \"$last\" in *" + fail_when + "*) echo 'injected failure' >&2; exit 1;; esac\n";
    if (!hang_when.empty())
      script += "case \"$last\" in *" + hang_when + "*) : > \"$last\"; echo $$ > '" + (dir / "hung.pid").string() +
                "'; exec sleep 600;; esac\n";
    script += "exec '" + real_ffmpeg + "' \"$@\"\n";
    make_executable(ffmpeg, script);
  }
  std::string renders() const { return read_bytes(log); }
};

}  // namespace qv::render::testing
