// The narration steps after the key: the voice folder, the speech workers against the fake speech
// endpoint and the track joined by the real FFmpeg (behind a wrapper that records its runs).
#include "apps/desktop/openai_voice/voice_command.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <stdexcept>

#include "apps/desktop/core/files.h"
#include "apps/desktop/openai_voice/speech_worker.h"
#include "apps/desktop/openai_voice/tests/speech_fixture.h"
#include "apps/desktop/openai_voice/voice_rules.h"
#include "apps/desktop/openai_voice/voice_track.h"
#include "platform/process/process.h"

namespace qv::voice {
namespace {

using testing::kTestKey;
using testkit::SpeechRule;

// Runs narrate() against the fake speech endpoint, with an app data path that holds an apostrophe
// and a PATH that puts a recording FFmpeg wrapper first.
class VoiceCommand : public testing::SpeechFixture {
 protected:
  void SetUp() override {
    SpeechFixture::SetUp();
    app_data_ = folder_ / "Bob's data dir" / "com.quorvane.studio";
    bin_ = folder_ / "bin";
    fs::create_directories(bin_);
    // The wrapper needs the absolute path of the real FFmpeg, so the test cannot run without one.
    auto real = process::run_capture("sh", {"-c", "command -v ffmpeg"});
    ASSERT_TRUE(real && real->status.success()) << "FFmpeg must be on PATH";
    // Keeps only the first line of the shell's answer, dropping the newline.
    std::string real_ffmpeg = real->out.substr(0, real->out.find('\n'));
    // Records each run (its arguments, and the concat list it was given), then runs FFmpeg, or
    // fails a join when QV_FAKE_FFMPEG_FAIL is set.
    std::ofstream(bin_ / "ffmpeg") << "#!/bin/sh\n"
                                   << "log='" << (folder_ / "ffmpeg.log").native() << "'\n"
                                   << "printf '%s|' \"$@\" >> \"$log\"; echo >> \"$log\"\n"
                                   << "prev=''; for a in \"$@\"; do\n"
                                   << "  if [ \"$prev\" = -i ]; then cp \"$a\" '" << (folder_ / "list.txt").native()
                                   << "'; fi; prev=\"$a\"; done\n"
                                   << "if [ -n \"$QV_FAKE_FFMPEG_FAIL\" ] && [ \"$1\" != -version ]; then exit 1; fi\n"
                                   << "if [ -n \"$QV_FAKE_FFMPEG_TINY\" ] && [ \"$1\" != -version ]; then\n"
                                   << "  for a in \"$@\"; do out=\"$a\"; done; printf 'ID3 too short' > \"$out\"; exit 0; fi\n"
                                   << "exec '" << real_ffmpeg << "' \"$@\"\n";
    // The wrapper must be executable, or the PATH lookup would skip it.
    fs::permissions(bin_ / "ffmpeg", fs::perms::owner_all);
    old_path_ = std::getenv("PATH");
    ::setenv("PATH", (bin_.native() + ":" + old_path_).c_str(), 1);
  }
  // Restores PATH and clears both switches of the wrapper, so one test's setting never leaks into
  // the next.
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    ::unsetenv("QV_FAKE_FFMPEG_FAIL");
    ::unsetenv("QV_FAKE_FFMPEG_TINY");
    SpeechFixture::TearDown();
  }

  static bridge::VoiceRequest request(const std::string& prefix, size_t n) {
    // The fixed ids match voice_dir(); the budget of 500 cents is well above the reserve for these
    // short texts.
    bridge::VoiceRequest r{"episode-7", "rev-3", {}, 500};
    static const char* voices[] = {"alloy", "ash", "ballad", "coral", "echo", "fable", "onyx", "nova", "sage"};
    // Each text gets a leading blank and a trailing newline, so the requests that reach the fake
    // show whether narrate trims them; voices cycle through the nine listed names.
    for (size_t i = 0; i < n; ++i) r.segments.push_back({" " + prefix + std::to_string(i + 1) + " says hi\n", voices[i % 9]});
    return r;
  }
  // The trimmed form of the i-th text, as it should arrive at the fake.
  static std::string text_of(const std::string& prefix, size_t i) { return prefix + std::to_string(i + 1) + " says hi"; }

  Result<bridge::VoiceGenerationResult> run(const bridge::VoiceRequest& r, SegmentWorker worker = {}) {
    // Tests that pass no worker get segments synthesized through the fake at api_base(); the
    // throwing-worker test replaces that path.
    NarrationSetup setup{api_base(), &clock_, std::move(worker)};
    return narrate(app_data_, kTestKey, r, setup);
  }
  fs::path voice_dir() const { return app_data_ / "productions" / "episode-7" / "voice" / "rev-3"; }
  // One line per wrapper run, each argument followed by '|'; the log is never cleared, so counts
  // add up across the runs of one test.
  std::vector<std::string> ffmpeg_runs() const {
    std::vector<std::string> runs;
    std::ifstream in(folder_ / "ffmpeg.log");
    for (std::string line; std::getline(in, line);) runs.push_back(line);
    return runs;
  }
  size_t joins() const {
    size_t n = 0;
    // A bare "-version|" line is FFmpeg being looked for; every other run is a join.
    for (const auto& run : ffmpeg_runs()) n += run != "-version|";
    return n;
  }
  std::set<std::string> inputs_seen() const {
    std::set<std::string> inputs;
    for (const auto& s : speech_->seen()) inputs.insert(s.input);
    return inputs;
  }
  double duration_of(const fs::path& track) {
    auto probe = process::run_capture(
        "ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", track.native()});
    // Returns -1 when ffprobe fails, which makes the EXPECT_NEAR that uses it fail.
    return probe && probe->status.success() ? std::stod(probe->out) : -1;
  }

  fs::path app_data_;
  fs::path bin_;
  std::string old_path_;
  FakeClock clock_;
};

TEST(VoiceConcatList, LinesQuoteThePathAsFFmpegReadsIt) {
  // An apostrophe closes the quote, is written escaped and reopens it; a backslash is a file-name
  // character here and FFmpeg reads it literally inside the quotes; bytes that are not UTF-8
  // become U+FFFD.
  const std::vector<std::pair<fs::path, std::string>> cases = {
      {"/data/Bob's voice/segment-001.mp3", R"(file '/data/Bob'\''s voice/segment-001.mp3')"},
      {R"(/data/a\b/segment-002.mp3)", R"(file '/data/a\b/segment-002.mp3')"},
      {"/data/''/x.mp3", R"(file '/data/'\'''\''/x.mp3')"},
      {"/data/caf\xE9/x.mp3", "file '/data/caf\xEF\xBF\xBD/x.mp3'"},
  };
  // Two apostrophes in a row give two escapes: each ' becomes '\''.
  for (const auto& [path, line] : cases) EXPECT_EQ(concat_list_line(path), line) << path;
  const std::vector<fs::path> two = {"/v/a.mp3", "/v/b.mp3"};
  // Lines are joined with "\n" and the list has no trailing newline.
  EXPECT_EQ(concat_list(two), "file '/v/a.mp3'\nfile '/v/b.mp3'");
  // Only the final ".mp3" is replaced, so ".pending" stays in the list's name.
  EXPECT_EQ(concat_list_path("/v/episode-voice.pending.mp3"), fs::path("/v/episode-voice.pending.concat.txt"));
}

TEST_F(VoiceCommand, NineSegmentsRunFourAtATimeAndJoinIntoOneTrack) {
  // Requests sent together meet at the fake: it holds each until four are in flight or none has
  // come for this long (wide, since a busy machine may spread a batch's connections out).
  speech_->set_gather_window(std::chrono::milliseconds(5000));
  // Nine segments make batches of indexes 0-3, 4-7 and 8.
  const auto r = request("s", 9);
  auto result = run(r);
  ASSERT_TRUE(result) << result.error().text();
  const fs::path dir = voice_dir();
  EXPECT_EQ(result->output_path, dir / "episode-voice.mp3");
  EXPECT_EQ(result->model, "gpt-4o-mini-tts");
  EXPECT_EQ(result->voice_profile, "series-cast");
  EXPECT_EQ(result->segment_count, 9u);
  EXPECT_EQ(result->cached_segments, 0u);
  EXPECT_FALSE(result->actual_cost_cents);

  const auto seen = speech_->seen();
  ASSERT_EQ(seen.size(), 9u);
  // In-flight requests never go above four.
  EXPECT_EQ(speech_->max_in_flight(), 4u);
  std::map<std::string, size_t> index_of;
  for (size_t i = 0; i < 9; ++i) index_of[text_of("s", i)] = i;
  for (const auto& s : seen) {
    ASSERT_TRUE(index_of.contains(s.input)) << s.input;
    const size_t i = index_of[s.input];
    // A batch starts only once every request of the batch before it has been answered.
    EXPECT_GE(s.answered_at_arrival, i / 4 * 4) << s.input;
    EXPECT_EQ(s.body, speech_request_body(text_of("s", i), r.segments[i].voice));
    EXPECT_EQ(s.authorization, "Bearer " + kTestKey);
  }

  std::string expected_list;
  for (size_t i = 0; i < 9; ++i) {
    const fs::path segment = segment_final_path(dir, i);
    EXPECT_EQ(*read_file(segment), testkit::FakeOpenAiSpeech::mp3_for(text_of("s", i))) << segment;
    std::string quoted = segment.native();
    // The expected list escapes the apostrophe of the app data path the same way concat_list_line
    // does.
    quoted.replace(quoted.find("Bob's"), 5, "Bob'\\''s");
    expected_list += (i ? "\n" : "") + std::string("file '") + quoted + "'";
  }
  const auto runs = ffmpeg_runs();
  // One run looks for FFmpeg and one joins; the join reads the pending concat list and writes the
  // pending track, which is then moved into place.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0], "-version|");
  EXPECT_EQ(runs[1], "-hide_banner|-loglevel|error|-y|-f|concat|-safe|0|-i|" +
                         (dir / "episode-voice.pending.concat.txt").native() +
                         "|-c:a|libmp3lame|-b:a|192k|" + (dir / "episode-voice.pending.mp3").native() + "|");
  EXPECT_EQ(*read_file(folder_ / "list.txt"), expected_list);
  // Nine segments of about 0.99 seconds each, within 0.3 seconds in total.
  EXPECT_NEAR(duration_of(result->output_path), 9 * 0.99, 0.3);
  // After success, the folder holds only the final track and the final segments: no pending files,
  // concat list, lock or temporaries are left.
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename();
    EXPECT_TRUE(name == "episode-voice.mp3" || (name.starts_with("segment-") && !name.contains("pending"))) << name;
  }

  // The same call again: everything is on disk, so no request and no FFmpeg at all.
  speech_->clear();
  auto again = run(r);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(again->output_path, result->output_path);
  EXPECT_EQ(again->cached_segments, 9u);
  EXPECT_TRUE(speech_->seen().empty());
  // The log still holds only the first call's two runs, so the second call did not even look for
  // FFmpeg.
  EXPECT_EQ(ffmpeg_runs().size(), 2u);
}

TEST_F(VoiceCommand, AFailedBatchStopsTheSpendingAndTheRerunAsksOnlyForWhatIsMissing) {
  // The sixth segment (index 5) is answered with a 400; the rerun's request for it succeeds.
  speech_->add_rule(SpeechRule{text_of("f", 5), SpeechRule::Kind::status, 400, std::nullopt, 1});
  const auto r = request("f", 9);
  auto failed = run(r);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "OpenAI voice generation failed with HTTP status 400 Bad Request");
  for (size_t i = 0; i < 9; ++i)
    EXPECT_EQ(check_mp3_file(segment_final_path(voice_dir(), i)), i != 5 && i != 8) << "segment " << i + 1;
  EXPECT_FALSE(inputs_seen().contains(text_of("f", 8)));
  EXPECT_EQ(joins(), 0u);

  speech_->clear();
  auto rerun = run(r);
  ASSERT_TRUE(rerun) << rerun.error().text();
  // The rerun reuses the seven saved segments, asks only for indexes 5 and 8, and makes the first
  // join in this test's log.
  EXPECT_EQ(rerun->cached_segments, 7u);
  EXPECT_EQ(inputs_seen(), (std::set<std::string>{text_of("f", 5), text_of("f", 8)}));
  EXPECT_EQ(joins(), 1u);
}

TEST_F(VoiceCommand, TheFirstErrorByStartOrderIsKeptAndTheBatchStillFinishes) {
  const auto r = request("b", 6);
  speech_->add_rule(SpeechRule{text_of("b", 1), SpeechRule::Kind::status, 400});
  // A directory at index 3's pending path makes that segment's write fail, later in start order
  // than index 1's HTTP error.
  fs::create_directories(segment_pending_path(voice_dir(), 3));  // the fourth cannot write its file
  auto failed = run(r);
  ASSERT_FALSE(failed);
  // The error of index 1 is the one reported, even though index 3 also failed.
  EXPECT_EQ(failed.error().text(), "OpenAI voice generation failed with HTTP status 400 Bad Request");
  EXPECT_TRUE(check_mp3_file(segment_final_path(voice_dir(), 0)));
  EXPECT_TRUE(check_mp3_file(segment_final_path(voice_dir(), 2)));
  // All four of the first batch were sent and the others still saved their files, but the second
  // batch never started.
  EXPECT_EQ(speech_->seen().size(), 4u);
}

TEST_F(VoiceCommand, AWorkerThatThrowsIsReportedAsItIs) {
  auto r = run(request("p", 2), [](const VoiceSegmentWork& work) -> Result<void> {
    if (work.index == 1) throw std::runtime_error("worker exploded");
    return {};
  });
  ASSERT_FALSE(r);
  // The exception's text is kept under a fixed prefix instead of escaping narrate.
  EXPECT_EQ(r.error().text(), "A concurrent voice segment worker failed: worker exploded");
}

TEST_F(VoiceCommand, AFailedJoinKeepsTheSegmentsAndTheNextCallJoinsWithoutARequest) {
  const auto r = request("j", 2);
  ::setenv("QV_FAKE_FFMPEG_FAIL", "1", 1);
  auto failed = run(r);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), kFfmpegJoinFailed);
  // The concat list is removed even when the join fails.
  EXPECT_FALSE(fs::exists(voice_dir() / "episode-voice.pending.concat.txt"));
  EXPECT_TRUE(check_mp3_file(segment_final_path(voice_dir(), 0)));
  EXPECT_TRUE(check_mp3_file(segment_final_path(voice_dir(), 1)));

  ::unsetenv("QV_FAKE_FFMPEG_FAIL");
  speech_->clear();
  // A stale pending track left from before must not stop the next join.
  std::ofstream(voice_dir() / "episode-voice.pending.mp3") << "left by the failed join";
  auto joined = run(r);
  ASSERT_TRUE(joined) << joined.error().text();
  EXPECT_EQ(joined->cached_segments, 2u);
  EXPECT_TRUE(speech_->seen().empty());
  // The second join in the log; with both segments cached, no speech request is made.
  EXPECT_EQ(joins(), 2u);
  EXPECT_FALSE(fs::exists(voice_dir() / "episode-voice.pending.mp3"));
}

TEST_F(VoiceCommand, OneSegmentIsCopiedAfterFFmpegHasBeenFound) {
  auto result = run(request("o", 1));
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(*read_file(result->output_path), *read_file(segment_final_path(voice_dir(), 0)));
  // With one segment, the track is a copy of it and no join runs, but FFmpeg is still looked for.
  EXPECT_EQ(ffmpeg_runs(), std::vector<std::string>{"-version|"});

  ::setenv("PATH", (folder_ / "nowhere").c_str(), 1);
  fs::remove(result->output_path);
  // The segment is still cached, yet with no FFmpeg on PATH the missing track is not rebuilt.
  auto without = run(request("o", 1));
  ASSERT_FALSE(without);
  EXPECT_EQ(without.error().text(), "FFmpeg not found. Install FFmpeg or choose its path in Settings");
}

TEST_F(VoiceCommand, AValidTrackIsKeptAndAnInvalidOneRebuilt) {
  const auto r = request("t", 2);
  ASSERT_TRUE(run(r));
  const std::string track = *read_file(voice_dir() / "episode-voice.mp3");

  // Removing segment 1 forces one request, but the existing valid track is kept, so no join runs.
  fs::remove(segment_final_path(voice_dir(), 1));  // synthesized again; the valid track stays
  speech_->clear();
  auto again = run(r);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->cached_segments, 1u);
  EXPECT_EQ(speech_->seen().size(), 1u);
  EXPECT_EQ(joins(), 1u);

  // A 100-byte file under the 512-byte floor, so the track counts as invalid and must be rebuilt.
  const std::string invalid = "ID3" + std::string(97, 'x');
  std::ofstream(voice_dir() / "episode-voice.mp3", std::ios::trunc) << invalid;
  // A join whose output fails its test replaces nothing and stays for a look.
  ::setenv("QV_FAKE_FFMPEG_TINY", "1", 1);
  auto tiny = run(r);
  ASSERT_FALSE(tiny);
  EXPECT_EQ(tiny.error().text(), "The pending episode voice track failed validation");
  // The join's short output failed validation, so the invalid track stays and the pending output
  // is left as written.
  EXPECT_EQ(*read_file(voice_dir() / "episode-voice.mp3"), invalid);
  EXPECT_EQ(*read_file(voice_dir() / "episode-voice.pending.mp3"), "ID3 too short");
  ::unsetenv("QV_FAKE_FFMPEG_TINY");

  auto rebuilt = run(r);
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(joins(), 3u);
  // The third join rebuilds the track from the same segments, and the test expects the same bytes
  // as the first track.
  EXPECT_EQ(*read_file(voice_dir() / "episode-voice.mp3"), track);  // libmp3lame output is repeatable
  EXPECT_FALSE(fs::exists(voice_dir() / "episode-voice.pending.mp3"));
}

TEST_F(VoiceCommand, FolderFailuresAreReportedWithTheirCause) {
  // A failure to find app data is reported under its own context.
  auto no_dir = narrate(fail("HOME is not set"), kTestKey, request("x", 1), NarrationSetup{api_base(), &clock_, {}});
  EXPECT_EQ(no_dir.error().text(), "Could not locate app data: HOME is not set");
  fs::create_directories(app_data_);
  std::ofstream(app_data_ / "productions") << "a file where a folder belongs";
  auto blocked = run(request("x", 1));
  // A plain file where the productions folder belongs makes creating the voice folder fail, and
  // the system's message is kept as the cause.
  EXPECT_EQ(blocked.error().text(), "Could not create voice directory: Not a directory");
}

}  // namespace
}  // namespace qv::voice
