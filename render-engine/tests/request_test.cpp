/*
 * Pins the source fingerprint of an export request: a SHA-256 hex digest over a policy text, a
 * JSON form of the request, and the bytes of each scene source followed by the soundtrack. Sources
 * makes a temporary directory with two PNG-signed images and a RIFF/WAVE-headed file. Its
 * request() builds a fresh request over them on each call, so a test can change one field. The
 * tests cover which fields enter the hash, the request checks that run before hashing, JSON string
 * escaping, and the error for an unreadable source.
 */
#include "render-engine/request.h"

#include <gtest/gtest.h>

#include <functional>

#include "apps/desktop/core/crypto.h"
#include "render-engine/tests/fixtures.h"

namespace qv::render {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// The eight-byte PNG signature and a short body; each file then gets a different last byte, so
// a.png and b.png differ.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "IHDR-body";

struct Sources {
  TempDir dir;
  Sources() {
    testing::write_bytes(dir / "a.png", kPng + "a");
    testing::write_bytes(dir / "b.png", kPng + "b");
    testing::write_bytes(dir / "voice.wav", std::string("RIFF\x04\0\0\0WAVEfmt ", 16) + "samples");
  }
  ExportRequest request() const {
    ExportRequest r;
    r.scenes = {{dir / "a.png", 5, SceneMotion::push_in}, {dir / "b.png", 4, SceneMotion::pan_left}};
    r.audio_path = dir / "voice.wav";
    r.output_path = dir / "out.mp4";
    r.preset = {"delivery1080p24", delivery_1080p_24()};
    r.project = {"p-1", "Title", ""};
    return r;
  }
};

TEST(Fingerprint, IsSha256OfPolicyRequestJsonAndSourceBytes) {
  Sources s;
  ExportRequest r = s.request();
  auto json = fingerprint_request_json(r);
  ASSERT_TRUE(json);
  const std::string d = s.dir.path().string();
  // The JSON is an array, not an object. It holds the scenes with their paths as written, the
  // soundtrack path, the preset's wire name and the project fields. The output path, FFmpeg path
  // and overwrite flag do not appear in it.
  EXPECT_EQ(*json, "[[{\"sourcePath\":\"" + d + "/a.png\",\"durationSeconds\":5,\"motion\":\"push_in\"},{\"sourcePath\":\"" +
                       d + "/b.png\",\"durationSeconds\":4,\"motion\":\"pan_left\"}],\"" + d +
                       "/voice.wav\",\"delivery1080p24\",{\"projectId\":\"p-1\",\"projectTitle\":\"Title\",\"description\":\"\"}]");
  auto fp = compute_source_fingerprint(r);
  ASSERT_TRUE(fp) << fp.error().text();
  // The hashed stream is the policy text, the JSON, then each file's bytes in scene order and the
  // soundtrack last, with nothing between them.
  const std::string expected = sha256_hex("jpeg-pc-to-bt709-tv-v1" + *json + testing::read_bytes(s.dir / "a.png") +
                                          testing::read_bytes(s.dir / "b.png") + testing::read_bytes(s.dir / "voice.wav"));
  EXPECT_EQ(*fp, expected);
  // 64 hex characters for the 32-byte digest.
  EXPECT_EQ(fp->size(), 64u);
}

TEST(Fingerprint, WhatChangesItAndWhatDoesNot) {
  Sources s;
  const std::string base = *compute_source_fingerprint(s.request());
  // Each call starts from a fresh request and applies one change. On failure it marks the test
  // failed and returns an empty string.
  auto fp = [&](auto change) {
    ExportRequest r = s.request();
    change(r);
    auto out = compute_source_fingerprint(r);
    EXPECT_TRUE(out) << out.error().text();
    return out ? *out : std::string();
  };
  EXPECT_EQ(base, fp([](ExportRequest& r) { r.output_path = "/elsewhere/x.mp4"; }));
  EXPECT_EQ(base, fp([](ExportRequest& r) { r.ffmpeg_path = "/opt/ffmpeg"; }));
  EXPECT_EQ(base, fp([](ExportRequest& r) { r.overwrite = true; }));
  // Paths are hashed as written, so a "." segment that names the same file still changes the
  // result.
  EXPECT_NE(base, fp([&](ExportRequest& r) { r.scenes[0].source_path = s.dir / "." / "a.png"; }));
  EXPECT_NE(base, fp([](ExportRequest& r) { std::swap(r.scenes[0], r.scenes[1]); }));
  EXPECT_NE(base, fp([](ExportRequest& r) { r.scenes[1].motion = SceneMotion::still; }));
  EXPECT_NE(base, fp([](ExportRequest& r) { r.scenes[1].duration_seconds = 5; }));
  EXPECT_NE(base, fp([](ExportRequest& r) { r.preset.wire_name = "delivery1080p30"; }));
  EXPECT_NE(base, fp([](ExportRequest& r) { r.audio_path.reset(); }));
  EXPECT_NE(base, fp([](ExportRequest& r) { r.project.description = " "; }));
  // The request is the same but one soundtrack byte changed, so the digest follows file contents
  // and not only paths.
  testing::write_bytes(s.dir / "voice.wav", std::string("RIFF\x04\0\0\0WAVEfmt ", 16) + "samplez");
  EXPECT_NE(base, fp([](ExportRequest&) {}));
}

TEST(Fingerprint, RequestChecksInOrder) {
  Sources s;
  struct Case {
    const char* what;
    std::function<void(ExportRequest&)> change;
    std::string expected;  // "" passes
  };
  // A three-byte UTF-8 sequence; 128 of them are 384 bytes yet pass the 128-character limit, so
  // length is counted in characters.
  const std::string snowman = "\xE2\x98\x83";
  std::string many_snowmen;
  for (int i = 0; i < 128; ++i) many_snowmen += snowman;
  // The id is trimmed before its length is counted: two leading spaces and one trailing space
  // around 128 characters pass, while a blank id fails. A missing file reports its path and the
  // operating system's message.
  const Case cases[] = {
      {"blank id", [](ExportRequest& r) { r.project.project_id = " \t "; }, "project id must contain between 1 and 128 characters"},
      {"id of 128 after trimming", [](ExportRequest& r) { r.project.project_id = "  " + std::string(128, 'x') + " "; }, ""},
      {"id of 129", [](ExportRequest& r) { r.project.project_id = std::string(129, 'x'); },
       "project id must contain between 1 and 128 characters"},
      {"id of 128 non-ASCII", [&](ExportRequest& r) { r.project.project_id = many_snowmen; }, ""},
      {"empty title", [](ExportRequest& r) { r.project.project_title = ""; },
       "project title must contain between 1 and 200 characters"},
      {"5001 description", [](ExportRequest& r) { r.project.description = std::string(5001, 'd'); },
       "project description must not exceed 5000 characters"},
      {"no scenes", [](ExportRequest& r) { r.scenes.clear(); }, "a render requires between 1 and 100 scenes"},
      {"101 scenes", [](ExportRequest& r) { r.scenes.assign(101, r.scenes[0]); }, "a render requires between 1 and 100 scenes"},
      {"100 scenes", [](ExportRequest& r) { r.scenes.assign(100, r.scenes[0]); }, ""},
      {"wav scene", [&](ExportRequest& r) { r.scenes[1].source_path = s.dir / "voice.wav"; },
       "every scene source must be a PNG, JPEG, or WebP image"},
      {"png narration", [&](ExportRequest& r) { r.audio_path = s.dir / "a.png"; },
       "soundtrack must be a WAV, MP3, M4A, AAC, or FLAC audio file"},
      {"missing scene", [&](ExportRequest& r) { r.scenes[0].source_path = s.dir / "gone.png"; },
       "source asset does not exist: " + (s.dir.path() / "gone.png").string() + ": No such file or directory"},
      {"non-UTF-8 path", [&](ExportRequest& r) { r.scenes[0].source_path = s.dir / "x\xFF.png"; },
       "path contains invalid UTF-8 characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExportRequest r = s.request();
    c.change(r);
    auto out = compute_source_fingerprint(r);
    if (c.expected.empty()) {
      EXPECT_TRUE(out) << out.error().text();
    } else {
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error().text(), c.expected);
    }
  }
}

TEST(Fingerprint, JsonEscaping) {
  std::string out;
  append_json_string(out, "q\" b\\ \b\t\n\f\r \x01\x1f / \x7f \xC3\xA9");
  EXPECT_EQ(out, "\"q\\\" b\\\\ \\b\\t\\n\\f\\r \\u0001\\u001f / \x7f \xC3\xA9\"");
}

TEST(Fingerprint, HashingAMissingFileNamesIt) {
  Sha256 sha;
  auto r = hash_file_into_sha256(sha, "/nonexistent/a.png");
  ASSERT_FALSE(r);
  // The error names the path and adds the operating system's message.
  EXPECT_EQ(r.error().text(), "open source for fingerprint: /nonexistent/a.png: No such file or directory");
}

}  // namespace
}  // namespace qv::render
