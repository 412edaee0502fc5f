/*
 * Checks how the FFmpeg and ffprobe executables are found. locate_ffmpeg is given small shell
 * scripts as the configured path, and among these only the one that prints an "ffmpeg version"
 * line first on standard output and exits 0 is accepted; with no path it answers the bare name
 * "ffmpeg" from PATH. check_ffmpeg reports the same search with a "not ready" prefix, and
 * ScopedPath points PATH at an empty folder to make it fail. find_ffprobe prefers an executable
 * beside the given ffmpeg and otherwise the bare name, if PATH has one.
 */
#include "render-engine/locate.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "render-engine/tests/fixtures.h"

namespace qv::render {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

TEST(LocateFfmpeg, ConfiguredPathIsTheOnlyCandidate) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string script;
    bool accepted;
  };
  // Each refused script changes one thing from "good": the letter case, a blank line before the
  // version, the exit status, or the stream the version line goes to.
  const Case cases[] = {
      {"good", "#!/bin/sh\necho 'ffmpeg version 9.9 fake'\n", true},
      {"capitals", "#!/bin/sh\necho 'FFMPEG version 9.9'\n", false},
      {"blank-first", "#!/bin/sh\necho\necho 'ffmpeg version 9.9'\n", false},
      {"exit-1", "#!/bin/sh\necho 'ffmpeg version 9.9'\nexit 1\n", false},
      {"stderr-only", "#!/bin/sh\necho 'ffmpeg version 9.9' >&2\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = dir / c.name;
    testing::make_executable(path, c.script);
    auto r = locate_ffmpeg(path);
    if (c.accepted) {
      ASSERT_TRUE(r);
      EXPECT_EQ(*r, path);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), "FFmpeg not found. Install FFmpeg or choose its path in Settings");
    }
  }
  // A configured path that does not exist is refused even though a working ffmpeg is on PATH.
  auto missing = locate_ffmpeg(dir / "nothing-here");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), kFfmpegNotFound);
}

TEST(LocateFfmpeg, BareNameFromPath) {
  auto r = locate_ffmpeg(std::nullopt);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, fs::path("ffmpeg"));
}

class ScopedPath {
 public:
  // Saves PATH, or an empty string when it is unset, before overwriting it; the destructor writes
  // the saved value back, so an unset PATH comes back set but empty.
  explicit ScopedPath(const std::string& value) : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    ::setenv("PATH", value.c_str(), 1);
  }
  ~ScopedPath() { ::setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

TEST(CheckFfmpeg, AnswersThePathOrTheNotReadyText) {
  auto found = check_ffmpeg();
  ASSERT_TRUE(found) << found.error().text();
  EXPECT_EQ(*found, "ffmpeg");
  TempDir empty;
  // An empty temporary folder as the whole PATH leaves no ffmpeg to run, so the not-found text
  // must come back behind the "not ready" prefix.
  ScopedPath path(empty.path().string());
  auto missing = check_ffmpeg();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "FFmpeg is not ready: FFmpeg not found. Install FFmpeg or choose its path in Settings");
}

TEST(FindFfprobe, BesideThenOnPath) {
  TempDir dir;
  testing::make_executable(dir / "ffprobe", "#!/bin/sh\nexit 0\n");
  auto beside = find_ffprobe(dir / "ffmpeg");
  ASSERT_TRUE(beside);
  EXPECT_EQ(*beside, dir / "ffprobe");

  TempDir other;
  fs::create_directory(other / "ffprobe");  // a folder of that name does not count
  auto from_path = find_ffprobe(other / "ffmpeg");
  ASSERT_TRUE(from_path);
  EXPECT_EQ(*from_path, fs::path("ffprobe"));
  // A bare "ffmpeg" has no folder to look beside, so the answer is the bare "ffprobe" from PATH.
  EXPECT_EQ(find_ffprobe("ffmpeg"), fs::path("ffprobe"));

  // With PATH reduced to a folder whose only "ffprobe" is a directory, nothing qualifies and the
  // answer is empty rather than the bare name.
  ScopedPath path(other.path().string());
  EXPECT_FALSE(find_ffprobe("ffmpeg").has_value());
}

TEST(SiblingFfprobe, ReplacesTheFileName) {
  EXPECT_EQ(sibling_ffprobe("/opt/ff/bin/ffmpeg"), fs::path("/opt/ff/bin/ffprobe"));
  EXPECT_EQ(sibling_ffprobe("ffmpeg"), fs::path("ffprobe"));
}

}  // namespace
}  // namespace qv::render
