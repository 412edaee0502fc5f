/*
 * Drives the episode-edit worker end to end with real FFmpeg renders through the logging wrapper,
 * and checks its smaller helpers separately. The first test follows one request through a fresh
 * render, a cached answer from the checkpoint folder and a re-render after the narration changes.
 * The render log shows whether a call reached FFmpeg, so each assertion on render counts depends
 * on the calls before it in the same test. The remaining tests cover a request without narration,
 * an image given as narration, metadata fingerprint matching, path-safe keys and a data folder
 * that cannot be created.
 */
#include "render-engine/episode_edit.h"

#include <gtest/gtest.h>

#include "render-engine/quality.h"
#include "render-engine/tests/fixtures.h"

namespace qv::render {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// The wrapper's log gets one line per render, so the newline count is the number of renders so
// far.
size_t count_lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

TEST(EpisodeEdit, RetimesToTheNarrationAndAnswersRepeatsFromItsCheckpoint) {
  TempDir data;
  TempDir media;
  testing::make_png(media / "a.png", 320, 240);
  testing::make_fullrange_jpeg(media / "b.jpg", 320, 240);
  testing::make_png(media / "c.png", 200, 200);
  testing::make_wav(media / "narration.wav", 20.0);
  testing::WrappedFfmpeg ffmpeg(media / "tools");

  EditRequest request;
  request.episode_id = "episode-7";
  request.source_revision = "rev-3";
  request.scenes = {{media / "a.png", 10, SceneMotion::push_in},
                    {media / "b.jpg", 10, SceneMotion::pan_right},
                    {media / "c.png", 10, SceneMotion::still}};
  request.audio_path = media / "narration.wav";
  request.preset = {"test180p30", testing::small_test_preset()};
  request.project = {"episode-7", "Seven", ""};
  request.ffmpeg_path = ffmpeg.ffmpeg;
  // Worked numbers: three 10 s scenes with two transitions make a 28 s plan, as 10 + 10 + 10 - 2.
  // Retimed to 8 s each, 24 - 2 gives 22 s, leaving a 2 s tail after the 20 s narration.
  const std::string message =
      "Scene timing was automatically retimed from 28s to 22s to follow the 20.000s narration with a bounded final "
      "tail; scene order and transitions were preserved.";
  // The checkpoint folder is built from the data root, the episode id and the source revision, so
  // both ids appear in the path.
  const fs::path folder = data.path() / "productions" / "episode-7" / "editing" / "rev-3";

  auto first = render_episode_edit_worker(data.path(), request);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_FALSE(first->cached);
  EXPECT_TRUE(first->retimed);
  EXPECT_EQ(first->retiming_message, message);
  EXPECT_EQ(first->scene_durations_seconds, (std::vector<uint32_t>{8, 8, 8}));
  EXPECT_EQ(first->duration_seconds, 22u);
  EXPECT_EQ(first->original_duration_seconds, 28u);
  EXPECT_EQ(first->scene_count, 3u);
  EXPECT_EQ(first->output_path, folder / "episode-final-cut.mp4");
  EXPECT_EQ(first->metadata_path, folder / "episode-final-cut.export.json");
  EXPECT_TRUE(validate_rendered_mp4(first->output_path, "ffmpeg", testing::small_test_preset(), true, 22));
  std::string metadata = testing::read_bytes(first->metadata_path);
  EXPECT_NE(metadata.find("\"automaticRetiming\": {\n    \"originalDurationSeconds\": 28,\n"
                          "    \"narrationDurationMilliseconds\": 20000,\n    \"retimedDurationSeconds\": 22,"),
            std::string::npos)
      << metadata;
  EXPECT_NE(metadata.find("\"durationSeconds\": 8,"), std::string::npos);
  const size_t renders = count_lines(ffmpeg.renders());
  EXPECT_EQ(renders, 1u);

  // The identical request must be answered from the checkpoint with every retiming field intact
  // and no new line in the render log.
  auto second = render_episode_edit_worker(data.path(), request);
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_TRUE(second->cached);
  EXPECT_TRUE(second->retimed);
  EXPECT_EQ(second->retiming_message, message);
  EXPECT_EQ(second->output_path, first->output_path);
  EXPECT_EQ(second->scene_durations_seconds, (std::vector<uint32_t>{8, 8, 8}));
  EXPECT_EQ(second->duration_seconds, 22u);
  EXPECT_EQ(second->original_duration_seconds, 28u);
  EXPECT_EQ(count_lines(ffmpeg.renders()), renders) << "no FFmpeg render for a cached edit";

  // One changed byte of the narration (same length) renders again.
  std::string wav = testing::read_bytes(media / "narration.wav");
  // Flipping the low bit of the last byte keeps the file length the same, so only a check of the
  // content can notice the change.
  wav[wav.size() - 1] ^= 0x01;
  testing::write_bytes(media / "narration.wav", wav);
  auto third = render_episode_edit_worker(data.path(), request);
  ASSERT_TRUE(third) << third.error().text();
  EXPECT_FALSE(third->cached);
  EXPECT_EQ(count_lines(ffmpeg.renders()), renders + 1);
  EXPECT_NE(testing::read_bytes(third->metadata_path), metadata);
  std::vector<std::string> left;
  // After the re-render the folder must hold only the final video and its metadata, with no
  // leftover working files.
  for (const auto& e : fs::directory_iterator(folder)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"episode-final-cut.export.json", "episode-final-cut.mp4"}));
}

TEST(EpisodeEdit, WithoutNarrationAndWithAnImageAsNarration) {
  TempDir data;
  TempDir media;
  testing::make_png(media / "a.png", 160, 120);
  EditRequest request;
  request.episode_id = "e";
  request.source_revision = "r";
  request.scenes = {{media / "a.png", 2, SceneMotion::still}};
  request.preset = {"test180p30", testing::small_test_preset()};
  request.project = {"e", "E", ""};
  // With no audio path nothing is retimed, no message is set and the original duration equals the
  // rendered one.
  auto plain = render_episode_edit_worker(data.path(), request);
  ASSERT_TRUE(plain) << plain.error().text();
  EXPECT_FALSE(plain->retimed);
  EXPECT_FALSE(plain->retiming_message);
  EXPECT_EQ(plain->original_duration_seconds, plain->duration_seconds);

  // A PNG given as narration must be refused by its type, even though the file exists.
  request.audio_path = media / "a.png";
  auto image = render_episode_edit_worker(data.path(), request);
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error().text(), "soundtrack must be a WAV, MP3, M4A, AAC, or FLAC audio file");
}

// Only good.json matches: an extra field is allowed, but a different value, a number, a top-level
// array, truncated JSON or a missing file must all give false rather than an error.
TEST(EpisodeEdit, MetadataFingerprintMatch) {
  TempDir dir;
  const std::string fp(64, 'c');
  testing::write_bytes(dir / "good.json", "{\"schemaVersion\":3,\"sourceFingerprint\":\"" + fp + "\"}");
  testing::write_bytes(dir / "other.json", "{\"sourceFingerprint\":\"" + std::string(64, 'd') + "\"}");
  testing::write_bytes(dir / "number.json", "{\"sourceFingerprint\":5}");
  testing::write_bytes(dir / "array.json", "[\"" + fp + "\"]");
  testing::write_bytes(dir / "broken.json", "{\"sourceFingerprint\":");
  EXPECT_TRUE(export_metadata_fingerprint_matches(dir / "good.json", fp));
  for (const char* name : {"other.json", "number.json", "array.json", "broken.json", "missing.json"})
    EXPECT_FALSE(export_metadata_fingerprint_matches(dir / name, fp)) << name;
}

TEST(PathSafeKey, Cases) {
  // The limits covered here: 128 characters pass and 129 fail. Letters of either case, digits and
  // hyphens pass; empty text, underscores, spaces, dots or slashes, and non-ASCII bytes fail. The
  // error text is built from the label that is passed in.
  EXPECT_TRUE(check_path_safe_key(std::string(128, 'a'), "Episode id"));
  EXPECT_TRUE(check_path_safe_key("Ep-1-b2", "Episode id"));
  for (std::string bad : {std::string(""), std::string(129, 'a'), std::string("ep_1"), std::string("ep 1"),
                          std::string("../x"), std::string("\xC3\xA9")})
    EXPECT_EQ(check_path_safe_key(bad, "Editing source revision").error().text(), "Editing source revision is not valid")
        << bad;
}

}  // namespace
}  // namespace qv::render

namespace qv::render {
namespace {

TEST(EpisodeEdit, AnUnwritableDataFolderFailsFirst) {
  TempDir dir;
  // A regular file stands where the data folder should go, so creating the checkpoint directory
  // must fail before anything is rendered.
  testing::write_bytes(dir / "data", "a file where the folder should be");
  EditRequest request;
  request.episode_id = "e";
  request.source_revision = "r";
  request.preset = {"test180p30", testing::small_test_preset()};
  auto r = render_episode_edit_worker(dir / "data", request);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().messages().front(), "Could not create editing checkpoint directory");
  // The failure carries exactly two messages, and the outermost one names the checkpoint directory
  // step.
  EXPECT_EQ(r.error().messages().size(), 2u);
}

}  // namespace
}  // namespace qv::render
