/*
 * Tests the checkpoint helpers of a voice folder against real files in a temporary folder made for
 * each test: the segment file names, the MP3 head and size checks, the frame walk that calls a
 * file cut off, and the scan that sorts a request's segments into reused files and work. Each case
 * writes files with the fixture's helpers and runs one helper. It then checks both the result and
 * what is left on disk, because the scan renames pending files as it goes.
 */
#include "apps/desktop/openai_voice/voice_checkpoints.h"

#include <gtest/gtest.h>

#include <fstream>

#include "apps/desktop/core/files.h"
#include "tests/kit/fake_openai_speech.h"

namespace qv::voice {
namespace {
namespace fs = std::filesystem;

class VoiceCheckpoints : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name joins the process id and the test name, so two tests never share a folder;
    // remove_all first clears anything left by an earlier run that had the same pid.
    folder_ = fs::temp_directory_path() /
              ("qv-voice-ckpt-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  static void write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }
  // Bytes that begin with "ID3" and are padded with `tag` to exactly `size` bytes, so `size` must
  // be at least 3; different tags let a test tell which file ended up at which path.
  static std::string mp3(size_t size, char tag = 'a') { return "ID3" + std::string(size - 3, tag); }

  fs::path folder_;
};

TEST_F(VoiceCheckpoints, Names) {
  // The index counts from 0 and the name counts from 1, so index 11 gives segment-012.
  EXPECT_EQ(segment_final_path(folder_, 11).filename(), "segment-012.mp3");
  EXPECT_EQ(segment_pending_path(folder_, 11).filename(), "segment-012.pending.mp3");
  EXPECT_EQ(segment_final_path(folder_, 499).filename(), "segment-500.mp3");
  EXPECT_EQ(voice_folder("/data", "ep-1", "rev-2"), fs::path("/data/productions/ep-1/voice/rev-2"));
}

TEST_F(VoiceCheckpoints, Mp3Tests) {
  // With no size floor, 0xFF followed by any byte from 0xE0 up passes; 0xDF is one below that
  // bound and fails, and "ID" is too short to match "ID3".
  EXPECT_TRUE(check_mp3_bytes("\xFF\xFB"));
  EXPECT_TRUE(check_mp3_bytes("\xFF\xE0"));
  EXPECT_FALSE(check_mp3_bytes("\xFF\xDF"));
  EXPECT_FALSE(check_mp3_bytes("ID2xxxx"));
  EXPECT_FALSE(check_mp3_bytes("ID"));
  EXPECT_FALSE(check_mp3_bytes(""));

  const struct {
    const char* name;
    std::string bytes;
    bool valid;
  } files[] = {
      {"511 bytes of ID3", mp3(511), false},
      {"512 bytes of ID3", mp3(512), true},
      {"frame sync FF FB", "\xFF\xFB" + std::string(600, '\0'), true},
      {"FF DF", "\xFF\xDF" + std::string(600, '\0'), false},
      {"FF E0 alone", "\xFF\xE0", false},
  };
  for (const auto& f : files) {
    write(folder_ / "x.mp3", f.bytes);
    EXPECT_EQ(check_mp3_file(folder_ / "x.mp3"), f.valid) << f.name;
  }
  // A missing file and a directory both give false rather than an error.
  EXPECT_FALSE(check_mp3_file(folder_ / "absent.mp3"));
  EXPECT_FALSE(check_mp3_file(folder_));
}

TEST_F(VoiceCheckpoints, ScanSortsSegmentsIntoCachedAndWork) {
  const std::vector<bridge::VoiceSegment> segments = {
      {"  one \n", "alloy"}, {"two", "ash"}, {"three", "coral"}, {"four", "echo"}};
  // Segment indexes 0 to 3 cover the four cases: only a final file, an invalid final file beside a
  // valid pending one, both files valid, and only an invalid pending file.
  write(segment_final_path(folder_, 1), mp3(600, 'b'));  // final: cached
  // A valid pending file beside an invalid final one: finalized, the invalid file replaced.
  write(segment_final_path(folder_, 2), mp3(100));
  write(segment_pending_path(folder_, 2), mp3(700, 'c'));
  // Both valid: the final file wins and the pending one is left alone.
  write(segment_final_path(folder_, 3), mp3(600, 'd'));
  write(segment_pending_path(folder_, 3), mp3(800, 'e'));
  write(segment_pending_path(folder_, 0), mp3(511));  // invalid pending: work, left in place

  // The filler bytes of these files make the ID3 size field claim a tag longer than the file, so
  // the frame walk never starts and no pending file here is called cut off.
  auto prepared = prepare_voice_segments(folder_, segments);
  ASSERT_TRUE(prepared) << prepared.error().text();
  EXPECT_EQ(prepared->cached_segments, 3u);
  ASSERT_EQ(prepared->segment_paths.size(), 4u);
  for (uint64_t i = 0; i < 4; ++i) EXPECT_EQ(prepared->segment_paths[i], segment_final_path(folder_, i));
  ASSERT_EQ(prepared->pending_work.size(), 1u);
  const VoiceSegmentWork& work = prepared->pending_work[0];
  // The work carries the trimmed text and the voice exactly as given.
  EXPECT_EQ(work.text, "one");
  EXPECT_EQ(work.voice, "alloy");
  EXPECT_EQ(work.index, 0u);
  EXPECT_EQ(work.final_path, segment_final_path(folder_, 0));
  EXPECT_EQ(work.pending_path, segment_pending_path(folder_, 0));
  EXPECT_TRUE(fs::exists(segment_pending_path(folder_, 0)));

  // Segment 2's pending bytes were renamed onto its final path, replacing the 100-byte file.
  EXPECT_EQ(*read_file(segment_final_path(folder_, 2)), mp3(700, 'c'));
  EXPECT_FALSE(fs::exists(segment_pending_path(folder_, 2)));
  EXPECT_EQ(*read_file(segment_final_path(folder_, 3)), mp3(600, 'd'));
  EXPECT_EQ(*read_file(segment_pending_path(folder_, 3)), mp3(800, 'e'));
}

TEST_F(VoiceCheckpoints, ScanStopsAtAFinalPathThatCannotBeReplaced) {
  // With a directory at the final path, the final check fails and the valid pending file is
  // finalized, but unlinking a directory fails, so the scan stops with kReplaceCheckpointFailed
  // and leaves the pending file where it was.
  fs::create_directories(segment_final_path(folder_, 0));
  write(segment_pending_path(folder_, 0), mp3(600));
  const std::vector<bridge::VoiceSegment> segments = {{"one", "alloy"}};
  auto prepared = prepare_voice_segments(folder_, segments);
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().outermost(), kReplaceCheckpointFailed);
  EXPECT_TRUE(fs::exists(segment_pending_path(folder_, 0)));
}

TEST_F(VoiceCheckpoints, SaveContextNamesTheSegmentFromOne) {
  // A successful write passes through; on failure, index 0 is named segment 1 and the full text
  // joins the added line to the cause with a colon, while outermost() holds only the added line.
  EXPECT_TRUE(voice_checkpoint_save_context({}, 0));
  auto first = voice_checkpoint_save_context(fail("No space left on device"), 0);
  EXPECT_EQ(first.error().text(), "Could not save pending voice checkpoint for segment 1: No space left on device");
  EXPECT_EQ(voice_checkpoint_save_context(fail("x"), 11).error().outermost(),
            "Could not save pending voice checkpoint for segment 12");
}

}  // namespace
}  // namespace qv::voice

namespace qv::voice {
namespace {

// Only a file whose MPEG frames run past its end is called cut off; what cannot be followed is not.
TEST(VoiceSegmentWholeness, OnlyFramesRunningPastTheEndAreCutOff) {
  const std::string whole = testkit::FakeOpenAiSpeech::mp3_for("c1");
  // Counts back 38 frames of 417 bytes from the end of the fake's answer, so cuts measured from
  // this point fall on or inside frame boundaries.
  const size_t frames_start = whole.size() - 38 * 417;
  const struct {
    const char* name;
    std::string bytes;
    bool cut_off;
  } cases[] = {
      {"a whole answer", whole, false},
      {"cut at 8,000 bytes", whole.substr(0, 8000), true},
      {"cut inside a frame header", whole.substr(0, frames_start + 417 * 3 + 2), true},
      {"cut at a frame boundary", whole.substr(0, frames_start + 417 * 3), false},
      {"a closing ID3v1 tag", whole + "TAG" + std::string(125, ' '), false},
      {"bytes that are no frame", whole + std::string(300, 'x'), false},
      {"free bit rate frames", "\xFF\xFB\x00\x00" + std::string(600, '\0'), false},
  };
  // Cutting 2 bytes into a header leaves fewer than 4 bytes that begin with 0xFF, so it is cut
  // off; a cut on a boundary ends the walk exactly at the end; "TAG", the 'x' bytes and a bit-rate
  // index of 0 each stop the walk without calling the file cut off.
  for (const auto& c : cases) EXPECT_EQ(mp3_frames_cut_off(c.bytes), c.cut_off) << c.name;
}

TEST_F(VoiceCheckpoints, ACutOffPendingSegmentIsWorkNotReuse) {
  const std::string whole = testkit::FakeOpenAiSpeech::mp3_for("c1");
  // Segment 0's pending file is cut off and becomes work, while segment 1's whole file is
  // finalized and counted as cached; no final file is made for segment 0.
  write(segment_pending_path(folder_, 0), whole.substr(0, 8000));
  write(segment_pending_path(folder_, 1), whole);
  const std::vector<bridge::VoiceSegment> segments{{"c1", "alloy"}, {"c2", "alloy"}};
  auto prepared = prepare_voice_segments(folder_, segments);
  ASSERT_TRUE(prepared);
  EXPECT_EQ(prepared->cached_segments, 1u);
  ASSERT_EQ(prepared->pending_work.size(), 1u);
  EXPECT_EQ(prepared->pending_work[0].index, 0u);
  EXPECT_FALSE(fs::exists(segment_final_path(folder_, 0)));
}

}  // namespace
}  // namespace qv::voice
