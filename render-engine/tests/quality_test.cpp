/*
 * Checks the MP4 quality control from outside: frame-rate text parsing, then validate_rendered_mp4
 * run against a shell script named ffprobe that prints canned JSON. The helpers video, answer and
 * replace build that JSON from a known-good h264/aac pair, so each table row changes one field and
 * pins the exact error text it causes. FakeProbe puts the MP4-looking file, the JSON and the
 * script in one temporary directory and gives an ffmpeg path beside the script. The last test
 * shows the file and its header are judged before FFprobe is used.
 */
#include "render-engine/quality.h"

#include <gtest/gtest.h>

#include "render-engine/tests/fixtures.h"

namespace qv::render {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Rows with a null error must parse to the value, and the others must fail with exactly that text.
// The numerator and denominator errors join a fixed prefix to the number parser's own message, and
// "30/ 1" shows a space is not skipped. "inf/1" parses as a number but is then refused as
// non-finite, like 0/0 and negative rates.
TEST(FrameRate, Parsing) {
  struct Case {
    const char* text;
    double value;
    const char* error;
  };
  const Case cases[] = {
      {"30/1", 30, nullptr},
      {"30000/1001", 30000.0 / 1001.0, nullptr},
      {"24001/1000", 24.001, nullptr},
      {"30", 0, "frame rate must be numerator/denominator"},
      {"x/1", 0, "frame-rate numerator is not numeric: invalid float literal"},
      {"30/ 1", 0, "frame-rate denominator is not numeric: invalid float literal"},
      {"0/0", 0, "frame-rate rational must contain positive finite values"},
      {"-30/1", 0, "frame-rate rational must contain positive finite values"},
      {"inf/1", 0, "frame-rate rational must contain positive finite values"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parse_frame_rate(c.text);
    if (!c.error) {
      ASSERT_TRUE(r) << r.error().text();
      // EXPECT_DOUBLE_EQ allows only a few units in the last place, so 30000/1001 must match the
      // same division done here.
      EXPECT_DOUBLE_EQ(*r, c.value);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), c.error);
    }
  }
}

// An MP4-looking file and a stand-in FFprobe beside a stand-in FFmpeg that answers `json`.
struct FakeProbe {
  TempDir dir;
  // No file is created at this path; validate_rendered_mp4 must find the ffprobe script in the
  // same directory.
  fs::path ffmpeg = dir / "ffmpeg";
  fs::path file = dir / "clip.mp4";
  explicit FakeProbe(const std::string& json, int exit_code = 0) {
    // Four size bytes and the ftypisom text, then 100 zero bytes, so the header checks pass and
    // only the canned JSON decides the result.
    testing::write_bytes(file, std::string("\0\0\0\x18", 4) + "ftypisom" + std::string(100, '\0'));
    testing::write_bytes(dir / "answer.json", json);
    // The script ignores its arguments, prints answer.json and exits with exit_code, so a non-zero
    // code with empty output reaches the rejection path.
    testing::make_executable(dir / "ffprobe", "#!/bin/sh\ncat '" + (dir / "answer.json").string() + "'\nexit " +
                                                  std::to_string(exit_code) + "\n");
  }
};

// A non-empty overrides replaces the whole field list instead of merging with base, so callers
// pass an edited copy of it (v below).
std::string video(const std::string& overrides = "") {
  std::string base =
      R"("codec_type":"video","codec_name":"h264","width":320,"height":180,"pix_fmt":"yuv420p","color_range":"tv",)"
      R"("color_space":"bt709","color_transfer":"bt709","color_primaries":"bt709","avg_frame_rate":"30/1")";
  return "{" + (overrides.empty() ? base : overrides) + "}";
}
const std::string kAudio =
    R"({"codec_type":"audio","codec_name":"aac","sample_rate":"48000","channel_layout":"stereo"})";

// Streams go into one array in the order given, which lets a case put audio before video.
std::string answer(const std::string& streams, const std::string& format = R"({"duration":"12.000000"})") {
  return R"({"programs":[],"streams":[)" + streams + R"(],"format":)" + format + "}";
}

// Only the first match is replaced; a target missing from s is reported as a test failure that
// names it.
std::string replace(std::string s, const std::string& from, const std::string& to) {
  auto at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return s.replace(at, from.size(), to);
}

TEST(QualityControl, JudgesFfprobeAnswers) {
  const RenderPreset preset = testing::small_test_preset();
  // Strips the outer braces: for "{a}" of size 3, substr(1, 1) gives "a", so replace can edit
  // fields and video() can wrap them again.
  const std::string v = video().substr(1, video().size() - 2);
  struct Case {
    const char* what;
    std::string json;
    uint32_t expected_seconds;
    std::string error;  // "" passes
  };
  // Stream presence is judged before stream properties, so a vp9 video with no audio reports the
  // missing audio. Only the first video stream is compared, so a later hevc stream passes. Codec
  // text is case-sensitive, and width must be a JSON integer: 320.0 and "320" both print as
  // <missing>. A missing, an unparsable and a wrong frame rate give three different texts.
  // Duration allows 0.1 s either way, inclusive: 12.1 passes a 12 s target and 12.100001 fails.
  const Case cases[] = {
      {"good", answer(video() + "," + kAudio), 12, ""},
      {"audio first", answer(kAudio + "," + video()), 12, ""},
      {"second video ignored", answer(video() + "," + video(replace(v, "\"h264\"", "\"hevc\"")) + "," + kAudio), 12, ""},
      {"no audio with bad video", answer(video(replace(v, "\"h264\"", "\"vp9\""))), 12,
       "rendered MP4 has no audio stream"},
      {"no video", answer(kAudio), 12, "rendered MP4 has no video stream"},
      {"streams missing", R"({"format":{"duration":"1.0"}})", 12, "FFprobe output has no streams"},
      {"not an object", "[]", 12, "FFprobe output has no streams"},
      {"codec", answer(video(replace(v, "\"h264\"", "\"H264\"")) + "," + kAudio), 12,
       "video codec mismatch: expected=h264, actual=H264"},
      {"width float", answer(video(replace(v, "320", "320.0")) + "," + kAudio), 12,
       "video width mismatch: expected=320, actual=<missing>"},
      {"width string", answer(video(replace(v, "320", "\"320\"")) + "," + kAudio), 12,
       "video width mismatch: expected=320, actual=<missing>"},
      {"height", answer(video(replace(v, "180", "240")) + "," + kAudio), 12,
       "video height mismatch: expected=180, actual=240"},
      {"pc range", answer(video(replace(v, "\"tv\"", "\"pc\"")) + "," + kAudio), 12,
       "video color range mismatch: expected=tv, actual=pc"},
      {"no color space", answer(video(replace(v, R"("color_space":"bt709",)", "")) + "," + kAudio), 12,
       "video color space mismatch: expected=bt709, actual=<missing>"},
      {"rate missing", answer(video(replace(v, R"(,"avg_frame_rate":"30/1")", "")) + "," + kAudio), 12,
       "video average frame rate is missing (expected a rational value)"},
      {"rate 0/0", answer(video(replace(v, "30/1", "0/0")) + "," + kAudio), 12,
       "video average frame rate is invalid: actual=0/0: frame-rate rational must contain positive finite values"},
      {"ntsc rate", answer(video(replace(v, "30/1", "30000/1001")) + "," + kAudio), 12,
       "video average frame rate mismatch: expected=30 fps, actual=30000/1001 (29.970030 fps)"},
      {"sample rate", answer(video() + "," + replace(kAudio, "48000", "44100")), 12,
       "audio sample rate mismatch: expected=48000, actual=44100"},
      {"mono", answer(video() + "," + replace(kAudio, "stereo", "mono")), 12,
       "audio channel layout mismatch: expected=stereo, actual=mono"},
      {"duration N/A", answer(video() + "," + kAudio, R"({"duration":"N/A"})"), 12,
       "rendered MP4 has no valid positive duration"},
      {"duration zero", answer(video() + "," + kAudio, R"({"duration":"0.000000"})"), 12,
       "rendered MP4 has no valid positive duration"},
      {"no format", R"({"streams":[)" + video() + "," + kAudio + "]}", 12,
       "rendered MP4 has no valid positive duration"},
      {"12.1 passes", answer(video() + "," + kAudio, R"({"duration":"12.1"})"), 12, ""},
      {"12.100001 fails", answer(video() + "," + kAudio, R"({"duration":"12.100001"})"), 12,
       "rendered MP4 duration mismatch: expected=12 seconds (+/- 0.1), actual=12.100001 seconds"},
      {"not json", "streams: none", 12, "parse FFprobe output: expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeProbe probe(c.json);
    // true turns on the comparison of the file's duration with expected_seconds.
    auto r = validate_rendered_mp4(probe.file, probe.ffmpeg, preset, true, c.expected_seconds);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error().text();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), c.error);
    }
  }
  // Without the duration check any positive length passes; 24001/1000 passes a 24 fps preset.
  FakeProbe long_one(answer(video() + "," + kAudio, R"({"duration":"99.5"})"));
  EXPECT_TRUE(validate_rendered_mp4(long_one.file, long_one.ffmpeg, preset, false, 0));
  RenderPreset p24 = preset;
  p24.fps = 24;
  FakeProbe near24(answer(video(replace(v, "30/1", "24001/1000")) + "," + kAudio));
  EXPECT_TRUE(validate_rendered_mp4(near24.file, near24.ffmpeg, p24, true, 12));
  // 24001/1000 is 24.001 fps and passes a 24 fps preset, while 2402/100 is 24.02 fps and fails, so
  // the allowed frame-rate gap lies between those two differences.
  FakeProbe off24(answer(video(replace(v, "30/1", "2402/100")) + "," + kAudio));
  auto off = validate_rendered_mp4(off24.file, off24.ffmpeg, p24, true, 12);
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error().text(), "video average frame rate mismatch: expected=24 fps, actual=2402/100 (24.020000 fps)");
  // Exit code 1 with no output gives the rejection text, not a JSON parse error.
  FakeProbe rejected("", 1);
  auto rej = validate_rendered_mp4(rejected.file, rejected.ffmpeg, preset, true, 12);
  ASSERT_FALSE(rej);
  EXPECT_EQ(rej.error().text(), "FFprobe rejected the rendered MP4");
}

TEST(QualityControl, FileChecksBeforeFfprobe) {
  TempDir dir;
  const RenderPreset preset = testing::small_test_preset();
  auto missing = validate_rendered_mp4(dir / "none.mp4", "ffmpeg", preset, false, 0);
  ASSERT_FALSE(missing);
  // The text for a missing file ends with the operating system's message.
  EXPECT_EQ(missing.error().text(), "rendered output is missing: No such file or directory");
  fs::create_directory(dir / "folder.mp4");
  auto folder = validate_rendered_mp4(dir / "folder.mp4", "ffmpeg", preset, false, 0);
  ASSERT_FALSE(folder);
  // A directory at the path and a file cut off inside the ftyp text (11 bytes) share one text,
  // unlike the non-MP4 header below.
  EXPECT_EQ(folder.error().text(), "rendered output is not a valid media file");
  testing::write_bytes(dir / "short.mp4", std::string("\0\0\0\x18", 4) + "ftypiso");
  auto short_file = validate_rendered_mp4(dir / "short.mp4", "ffmpeg", preset, false, 0);
  ASSERT_FALSE(short_file);
  EXPECT_EQ(short_file.error().text(), "rendered output is not a valid media file");
  testing::write_bytes(dir / "clip.mkv", "\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\xF7\x81\x01");
  // The missing FFprobe is never looked for: the header decides first.
  auto mkv = validate_rendered_mp4(dir / "clip.mkv", dir / "no" / "ffmpeg", preset, false, 0);
  ASSERT_FALSE(mkv);
  EXPECT_EQ(mkv.error().text(), "rendered output is not an ISO base media (MP4) file");
}

}  // namespace
}  // namespace qv::render
