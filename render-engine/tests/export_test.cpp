/*
 * Runs the export worker and its checks against real FFmpeg renders, checks the published video
 * and metadata byte for byte, and checks how failures leave the output folder. Project makes one
 * PNG, one full-range JPEG and a 2.5 s WAV, and builds a fresh request on each call, so each case
 * can change its own copy. Some tests replace FFmpeg or ffprobe with small shell scripts that
 * inject a failure, change a source file during a run or report a chosen narration length. The
 * planning and metadata helpers are also called directly, without rendering.
 */
#include "render-engine/export_job.h"

#include <gtest/gtest.h>

#include <functional>

#include "apps/desktop/core/crypto.h"
#include "render-engine/quality.h"
#include "render-engine/tests/fixtures.h"

namespace qv::render {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

using testing::names;

struct Project {
  TempDir media;
  TempDir out;
  Project() {
    testing::make_png(media / "scene0.png", 320, 240);
    testing::make_fullrange_jpeg(media / "scene1.jpg", 400, 300);
    testing::make_wav(media / "voice.wav", 2.5);
  }
  ExportRequest request(const fs::path& ffmpeg = "") const {
    ExportRequest r;
    r.scenes = {{media / "scene0.png", 2, SceneMotion::push_in}, {media / "scene1.jpg", 2, SceneMotion::pan_left}};
    r.audio_path = media / "voice.wav";
    r.output_path = out / "clip.mp4";
    r.preset = {"test180p30", testing::small_test_preset()};
    // The title holds quotes and the description a newline, so the metadata test checks JSON
    // escaping.
    r.project = {"proj-1", "My \"Episode\"", "Line one\nline two"};
    if (!ffmpeg.empty()) r.ffmpeg_path = ffmpeg;
    return r;
  }
};

TEST(ExportPipeline, PublishesAVerifiedVideoWithItsMetadata) {
  Project p;
  ExportRequest request = p.request();
  auto result = render_export_worker(request);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->output_path, p.out / "clip.mp4");
  EXPECT_EQ(result->metadata_path, p.out / "clip.export.json");
  EXPECT_EQ(result->bytes_written, fs::file_size(p.out / "clip.mp4"));
  EXPECT_EQ(result->preset_name, "Test 180p 30 fps");
  EXPECT_EQ(result->video_range_policy, "jpeg-pc-to-bt709-tv-v1");
  // Two 2 s scenes with one 1 s transition give 2 + 2 - 1 = 3 s, which covers the 2.5 s narration
  // without any retiming.
  EXPECT_EQ(result->duration_seconds, 3u);
  EXPECT_EQ(result->original_duration_seconds, 3u);
  EXPECT_EQ(result->scene_durations_seconds, (std::vector<uint32_t>{2, 2}));
  EXPECT_EQ(result->scene_count, 2u);
  EXPECT_FALSE(result->cached);
  EXPECT_FALSE(result->retimed);
  EXPECT_FALSE(result->retiming_message);
  EXPECT_TRUE(validate_rendered_mp4(result->output_path, "ffmpeg", testing::small_test_preset(), true, 3));
  EXPECT_EQ(names(p.out.path()), (std::vector<std::string>{"clip.export.json", "clip.mp4"}));

  // The expected fingerprint is the SHA-256 of, in this order, the range policy, the fingerprint
  // request JSON, each scene file's bytes in scene order and then the audio bytes. Changing that
  // order would change every stored fingerprint.
  const std::string fingerprint =
      sha256_hex("jpeg-pc-to-bt709-tv-v1" + *fingerprint_request_json(request) +
                 testing::read_bytes(p.media / "scene0.png") + testing::read_bytes(p.media / "scene1.jpg") +
                 testing::read_bytes(p.media / "voice.wav"));
  const std::string expected =
      "{\n"
      "  \"schemaVersion\": 3,\n"
      "  \"project\": {\n"
      "    \"projectId\": \"proj-1\",\n"
      "    \"projectTitle\": \"My \\\"Episode\\\"\",\n"
      "    \"description\": \"Line one\\nline two\"\n"
      "  },\n"
      "  \"presetName\": \"Test 180p 30 fps\",\n"
      "  \"width\": 320,\n"
      "  \"height\": 180,\n"
      "  \"fps\": 30,\n"
      "  \"videoRangePolicy\": \"jpeg-pc-to-bt709-tv-v1\",\n"
      "  \"durationSeconds\": 3,\n"
      "  \"scenes\": [\n"
      "    {\n"
      "      \"order\": 1,\n"
      "      \"sourceFile\": \"scene0.png\",\n"
      "      \"durationSeconds\": 2,\n"
      "      \"motion\": \"push_in\"\n"
      "    },\n"
      "    {\n"
      "      \"order\": 2,\n"
      "      \"sourceFile\": \"scene1.jpg\",\n"
      "      \"durationSeconds\": 2,\n"
      "      \"motion\": \"pan_left\"\n"
      "    }\n"
      "  ],\n"
      "  \"audioFile\": \"voice.wav\",\n"
      "  \"sourceFingerprint\": \"" + fingerprint + "\"\n"
      "}";
  EXPECT_EQ(testing::read_bytes(p.out / "clip.export.json"), expected);

  // The same request again: refused while overwrite is false, the published pair untouched.
  const std::string video = testing::read_bytes(p.out / "clip.mp4");
  // A second export of the same request is refused because overwrite is false, and both published
  // files must stay byte for byte as they were.
  auto again = render_export_worker(request);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "output already exists; set overwrite to true to replace it");
  EXPECT_EQ(testing::read_bytes(p.out / "clip.mp4"), video);
  EXPECT_EQ(testing::read_bytes(p.out / "clip.export.json"), expected);
}

TEST(ExportPipeline, FailuresLeaveThePreviousFilesAndNoPartials) {
  Project p;
  testing::write_bytes(p.out / "clip.mp4", "previous video");
  testing::write_bytes(p.out / "clip.export.json", "previous metadata");
  // The wrapper fails any render whose last argument contains ".partial-". Even with overwrite
  // set, the old pair must survive and no partial file may be left behind.
  testing::WrappedFfmpeg failing(p.media / "tools", ".partial-");
  ExportRequest request = p.request(failing.ffmpeg);
  request.overwrite = true;
  auto r = render_export_worker(request);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "scene sequence render failed with status exit code: 1. FFmpeg diagnostics (last 16 KiB): injected failure");
  EXPECT_EQ(testing::read_bytes(p.out / "clip.mp4"), "previous video");
  EXPECT_EQ(testing::read_bytes(p.out / "clip.export.json"), "previous metadata");
  EXPECT_EQ(names(p.out.path()), (std::vector<std::string>{"clip.export.json", "clip.mp4"}));

  // A source edited while FFmpeg runs is caught by the second fingerprint.
  TempDir tools;
  auto ffmpeg = tools / "ffmpeg";
  testing::make_png(tools / "other.png", 200, 100);  // different bytes from scene0.png
  // This wrapper copies other.png over scene0.png on every run except "-version", so the source
  // bytes change while the render is in progress. The error text shows that the worker notices
  // this by comparing fingerprints and refuses to publish.
  testing::make_executable(ffmpeg, "#!/bin/sh\nif [ \"$1\" != -version ]; then cp '" + (tools / "other.png").string() +
                                       "' '" + (p.media / "scene0.png").string() + "'; fi\nexec ffmpeg \"$@\"\n");
  // The replacement folder has no ffprobe of its own, so the system one is linked beside the
  // script.
  fs::create_symlink("/usr/bin/ffprobe", tools / "ffprobe");
  request.ffmpeg_path = ffmpeg;
  auto changed = render_export_worker(request);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().text(), "source assets changed while the edit was rendering; retry with stable inputs");
  EXPECT_EQ(testing::read_bytes(p.out / "clip.mp4"), "previous video");
  EXPECT_EQ(names(p.out.path()), (std::vector<std::string>{"clip.export.json", "clip.mp4"}));
}

TEST(ExportPipeline, ChecksBeforeRendering) {
  Project p;
  struct Case {
    const char* what;
    std::function<void(ExportRequest&)> change;
    std::string expected;
  };
  // A folder named like a video and a leftover metadata file create the collisions for the first
  // two cases.
  fs::create_directory(p.out / "folder.mp4");
  testing::write_bytes(p.out / "taken.export.json", "x");
  const Case cases[] = {
      {"output is a folder", [&](ExportRequest& r) { r.output_path = p.out / "folder.mp4"; r.overwrite = true; },
       "output target must be a regular file"},
      {"metadata exists", [&](ExportRequest& r) { r.output_path = p.out / "taken.mp4"; },
       "output already exists; set overwrite to true to replace it"},
      {"output is a scene image", [&](ExportRequest& r) { r.output_path = p.media / "scene0.png"; r.overwrite = true; },
       "render output must not replace a source asset"},
      {"wav scene", [&](ExportRequest& r) { r.scenes[0].source_path = p.media / "voice.wav"; },
       "every scene source must be a PNG, JPEG, or WebP image"},
      {"png narration", [&](ExportRequest& r) { r.audio_path = p.media / "scene0.png"; },
       "soundtrack must be a WAV, MP3, M4A, AAC, or FLAC audio file"},
      {"no extension", [&](ExportRequest& r) { r.output_path = p.out / "clip"; }, "render output must have an extension"},
      {"zero-second scenes", [&](ExportRequest& r) { r.scenes[0].duration_seconds = 0; r.scenes[1].duration_seconds = 0; },
       "transition duration exceeds scene duration"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExportRequest r = p.request();
    c.change(r);
    // A made-up 64-character fingerprint is enough, since every case must fail on a check before
    // any rendering starts.
    auto fp = std::string(64, 'a');
    auto out = render_export_job(r, fp, std::nullopt);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().text(), c.expected);
  }
}

TEST(ExportPipeline, NarrationFit) {
  Project p;
  TempDir tools;
  struct Case {
    std::vector<uint32_t> scenes;
    const char* narration;
    std::string expected;  // "" passes
  };
  // The planned cut is the sum of the scenes minus 1 s for each transition. So 51 + 50 - 1 = 100 s
  // against 60 s of narration passes, while 120 s against 60 s is blocked. A 60 s cut passes 65 s
  // of narration but blocks 65.5 s.
  const Case cases[] = {
      {{51, 50}, "60", ""},
      {{61, 60}, "60",
       "Editing blocked: the planned cut is 120.0s but narration is only 60.0s. Regenerate voice from the full "
       "screenplay or retime scenes to the narration before retrying"},
      {{31, 30}, "65.5",
       "Editing blocked: narration is 65.5s but the planned cut is only 60.0s. Extend scene timing or regenerate "
       "narration before retrying"},
      {{31, 30}, "65", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.narration);
    // The ffprobe script written beside the given ffmpeg path only prints this case's narration
    // seconds, so no real audio needs to be probed.
    testing::make_executable(tools / "ffprobe", std::string("#!/bin/sh\necho ") + c.narration + "\n");
    ExportRequest r = p.request();
    for (size_t i = 0; i < r.scenes.size(); ++i) r.scenes[i].duration_seconds = c.scenes[i];
    auto planned = planned_cut_seconds(r.scenes);
    ASSERT_TRUE(planned);
    auto fit = check_narration_fit(r, tools / "ffmpeg", *planned);
    if (c.expected.empty()) {
      EXPECT_TRUE(fit) << fit.error().text();
    } else {
      ASSERT_FALSE(fit);
      EXPECT_EQ(fit.error().text(), c.expected);
    }
  }
  // Three 5 s scenes with two 1 s transitions give 15 - 2 = 13 s.
  auto three = planned_cut_seconds({{"a", 5, SceneMotion::still}, {"b", 5, SceneMotion::still}, {"c", 5, SceneMotion::still}});
  EXPECT_EQ(*three, 13u);
}

TEST(ExportMetadata, EmptyScenesNoAudioAndARetiming) {
  AutomaticRetiming retiming{28, 20000, 22, {8, 8, 8}, "Scene timing was retimed."};
  // No scenes and no audio must still give an empty scenes array and a JSON null audio file. The
  // retiming block must be written last.
  std::string text = export_metadata_text({"p", "t", ""}, delivery_1080p_24(), 22, {}, std::nullopt, "ff", retiming);
  EXPECT_NE(text.find("  \"scenes\": [],\n  \"audioFile\": null,\n  \"sourceFingerprint\": \"ff\",\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with(
      "  \"automaticRetiming\": {\n"
      "    \"originalDurationSeconds\": 28,\n"
      "    \"narrationDurationMilliseconds\": 20000,\n"
      "    \"retimedDurationSeconds\": 22,\n"
      "    \"sceneDurationsSeconds\": [\n"
      "      8,\n"
      "      8,\n"
      "      8\n"
      "    ],\n"
      "    \"message\": \"Scene timing was retimed.\"\n"
      "  }\n"
      "}"))
      << text;
  // The 0xFF byte is not valid UTF-8 and comes back as the replacement character. A path with no
  // file name is shown as "unnamed", and order counts from 1.
  auto entries = export_scene_entries({{"/m/sc\xFF.png", 3, SceneMotion::still}, {"/", 2, SceneMotion::still}});
  EXPECT_EQ(entries[0].source_file, "sc\xEF\xBF\xBD.png");
  EXPECT_EQ(entries[0].order, 1u);
  EXPECT_EQ(entries[1].source_file, "unnamed");
}

}  // namespace
}  // namespace qv::render

namespace qv::render {
namespace {

TEST(ExportPipeline, ALongRenderRemovesItsCheckpointAfterPublishing) {
  TempDir media;
  TempDir out;
  testing::make_png(media / "a.png", 160, 120);
  ExportRequest r;
  // Nine 2 s scenes with eight transitions give 18 - 8 = 10 s.
  for (int i = 0; i < 9; ++i) r.scenes.push_back({media / "a.png", 2, SceneMotion::still});
  r.output_path = out / "long.mp4";
  r.preset = {"test180p30", testing::small_test_preset()};
  r.project = {"p", "Long", ""};
  auto result = render_export_worker(r);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->duration_seconds, 10u);
  // The root stays (possibly empty); the render's own folder is gone.
  EXPECT_TRUE(fs::is_directory(out / ".quorvane-render-checkpoints"));
  EXPECT_TRUE(fs::is_empty(out / ".quorvane-render-checkpoints"));
  EXPECT_EQ(names(out.path()), (std::vector<std::string>{".quorvane-render-checkpoints", "long.export.json", "long.mp4"}));
}

}  // namespace
}  // namespace qv::render
