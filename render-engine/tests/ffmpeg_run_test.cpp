#include "render-engine/ffmpeg_run.h"

#include <gtest/gtest.h>

#include "render-engine/tests/fixtures.h"

namespace qv::render {
namespace {

using testing::TempDir;

// A stand-in FFmpeg that writes a prepared file to standard error and exits with a code.
std::filesystem::path fake_ffmpeg(const TempDir& dir, const std::string& stderr_bytes, const std::string& exit) {
  testing::write_bytes(dir / "stderr.bin", stderr_bytes);
  auto script = dir / "ffmpeg";
  testing::make_executable(script, "#!/bin/sh\ncat '" + (dir / "stderr.bin").string() + "' >&2\n" + exit + "\n");
  return script;
}

TEST(RunFfmpeg, SuccessDropsWarnings) {
  TempDir dir;
  auto ff = fake_ffmpeg(dir, "warning: something odd\n", "exit 0");
  EXPECT_TRUE(run_ffmpeg(ff, {"-i", "x"}, "scene sequence render"));
}

TEST(RunFfmpeg, KeepsExactlyTheLast16KiBAndShowsACutCharacterLossily) {
  TempDir dir;
  // "é" is C3 A9; the tail of 16384 bytes starts at its second byte.
  std::string body(16383, 'x');
  std::string stream = std::string(5000, 'a') + "\xC3\xA9" + body;
  auto ff = fake_ffmpeg(dir, stream, "exit 1");
  auto r = run_ffmpeg(ff, {}, "scene sequence render");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "scene sequence render failed with status exit code: 1. FFmpeg diagnostics (last 16 KiB): "
                              "\xEF\xBF\xBD" + body);
  EXPECT_EQ(r.error().messages().size(), 1u);
}

TEST(RunFfmpeg, WhiteSpaceOnlyDiagnosticsGiveTheShortText) {
  TempDir dir;
  auto ff = fake_ffmpeg(dir, " \n\t\xE3\x80\x80\n", "exit 1");  // ends with an ideographic space
  auto r = run_ffmpeg(ff, {}, "batch assembly render");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "batch assembly render failed with status exit code: 1");
}

TEST(RunFfmpeg, DiagnosticsAreTrimmedAndTheLabelIsUnquoted) {
  TempDir dir;
  auto ff = fake_ffmpeg(dir, "\n  Error opening input: No such file\n\n", "exit 234");
  auto r = run_ffmpeg(ff, {}, "my label");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "my label failed with status exit code: 234. FFmpeg diagnostics (last 16 KiB): "
                              "Error opening input: No such file");
}

TEST(RunFfmpeg, ChildKilledBySignal) {
  TempDir dir;
  auto ff = fake_ffmpeg(dir, "", "kill -9 $$");
  auto r = run_ffmpeg(ff, {}, "scene sequence render");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "scene sequence render failed with status terminated by signal 9");
}

TEST(RunFfmpeg, MissingProgram) {
  auto r = run_ffmpeg("/nonexistent/ffmpeg", {}, "scene sequence render");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "launch FFmpeg for scene sequence render: No such file or directory");
}

TEST(RunFfmpeg, LargeDiagnosticsNeverStallTheChild) {
  TempDir dir;
  auto ff = dir / "ffmpeg";
  // 4 MiB of diagnostics: far more than a pipe holds.
  testing::make_executable(ff, "#!/bin/sh\nhead -c 4194304 /dev/zero | tr '\\0' 'e' >&2\nexit 2\n");
  auto r = run_ffmpeg(ff, {}, "scene sequence render");
  ASSERT_FALSE(r);
  const std::string prefix = "scene sequence render failed with status exit code: 2. FFmpeg diagnostics (last 16 KiB): ";
  EXPECT_EQ(r.error().text(), prefix + std::string(16384, 'e'));
}

TEST(RunFfmpeg, ARenderWhoseOutputStopsGrowingIsStopped) {
  TempDir dir;
  auto ff = dir / "ffmpeg";
  // Writes a little, then nothing more, as FFmpeg spinning on a broken input does.
  testing::make_executable(ff, "#!/bin/sh\nprintf abc > \"$1\"\nexec sleep 600\n");
  FakeClock clock;
  auto r = run_ffmpeg(ff, {(dir / "out.mp4").string()}, "scene sequence render",
                      ProgressWatch{dir / "out.mp4", &clock, std::chrono::minutes(10)});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "scene sequence render made no progress for 10 minutes and was stopped");
  // Waited through the watch's clock until ten minutes passed without growth.
  Duration slept{};
  for (auto d : clock.sleeps()) slept += d;
  EXPECT_GE(slept, std::chrono::minutes(10));
}

TEST(RunFfmpeg, AGrowingOutputIsProgress) {
  TempDir dir;
  auto ff = dir / "ffmpeg";
  // Ten bytes at intervals, then a clean end: never stopped although the watch's limit is short.
  testing::make_executable(ff, "#!/bin/sh\nfor i in 1 2 3 4 5 6 7 8 9 10; do printf x >> \"$1\"; sleep 0.05; done\n");
  auto r = run_ffmpeg(ff, {(dir / "out.mp4").string()}, "scene sequence render",
                      ProgressWatch{dir / "out.mp4", nullptr, std::chrono::seconds(60)});
  EXPECT_TRUE(r) << r.error().text();
}

}  // namespace
}  // namespace qv::render
