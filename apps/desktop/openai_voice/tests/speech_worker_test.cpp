/*
 * Tests the speech worker at two levels. The pure helpers (request body, Retry-After parsing and
 * wait lengths) are tested on their own, and synthesize_voice_segment runs against the fake
 * endpoint from SpeechFixture. FakeClock records each sleep instead of sleeping, so tests can
 * check the exact waits the retry loop chose. Tests that need a broken answer replace the
 * fixture's server with one scripted for /v1/audio/speech and point the network at it again.
 * Folder checks confirm that a failure leaves no file behind.
 */
#include "apps/desktop/openai_voice/speech_worker.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "apps/desktop/core/files.h"
#include "apps/desktop/openai_voice/tests/speech_fixture.h"

namespace qv::voice {
namespace {

using testing::kTestKey;
using testkit::SpeechRule;
using std::chrono::seconds;

// Turns whole seconds into nanoseconds so the list can be compared directly with clock.sleeps().
std::vector<std::chrono::nanoseconds> secs(std::initializer_list<int> list) {
  std::vector<std::chrono::nanoseconds> out;
  for (int s : list) out.push_back(seconds(s));
  return out;
}

TEST(SpeechRequest, BodyIsCompactWithKeysAscending) {
  EXPECT_EQ(speech_request_body("Say \"hi\"", "marin"),
            "{\"input\":\"Say \\\"hi\\\"\",\"instructions\":\"Perform this animated-series dialogue with warm energy, "
            "crisp comic timing, natural pauses, and clear emotional changes. Do not add, remove, or paraphrase "
            "words.\",\"model\":\"gpt-4o-mini-tts\",\"response_format\":\"mp3\",\"speed\":1.0,\"voice\":\"marin\"}");
  // Pinning the length catches any edit to the instructions text that the body test above might
  // not point out as clearly.
  EXPECT_EQ(std::string_view(kSpeechInstructions).size(), 161u);
}

TEST(SpeechRetry, RetryAfterIsAStrictUnsignedInteger) {
  // The edges: UINT64_MAX is accepted and one more overflows. The date form of Retry-After is
  // rejected, as are blanks on either side and the DEL byte.
  const std::vector<std::pair<std::optional<std::string_view>, std::optional<uint64_t>>> cases = {
      {"0", 0},
      {"+3", 3},
      {"30", 30},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"Wed, 21 Oct 2026 07:28:00 GMT", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"5.5", std::nullopt},
      {"-1", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
      {"5\x7F", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(parse_retry_after(value), expected) << value.value_or("(none)");
}

TEST(SpeechRetry, WaitsAreHeldToOneToFifteenSeconds) {
  FakeClock clock;
  for (uint64_t attempt : {0, 1, 2, 3}) ASSERT_TRUE(wait_voice_retry(clock, std::nullopt, attempt));
  for (uint64_t retry_after : {0, 3, 15, 30, 86400}) ASSERT_TRUE(wait_voice_retry(clock, retry_after, 2));
  // Without a header, attempts 0 to 3 wait 1, 2, 4 and 8 seconds. With a header the attempt number
  // is ignored: 0 becomes 1, 3 stays 3, and 15, 30 and 86400 all become 15.
  EXPECT_EQ(clock.sleeps(), secs({1, 2, 4, 8, 1, 3, 15, 15, 15}));
}

class SpeechWorker : public testing::SpeechFixture {
 protected:
  // The paths come from the fixture's folder and the index, so each item maps to one segment's
  // pending and final files.
  VoiceSegmentWork work(std::string text = "Hello there.", uint64_t index = 2) {
    return VoiceSegmentWork{std::move(text), "coral", segment_final_path(folder_, index),
                            segment_pending_path(folder_, index), index};
  }
  Result<void> run(const VoiceSegmentWork& item) {
    return synthesize_voice_segment(client(), kTestKey, item, clock_, api_base());
  }
  void add(SpeechRule rule) { speech_->add_rule(std::move(rule)); }
  // With times 0 the rule answers every request, as the four 503s in
  // FourServerErrorsFailWithTheStatus show. A positive count answers that many requests, after
  // which the fake returns its normal MP3.
  static SpeechRule status(int code, uint64_t times = 0, std::optional<std::string> retry_after = std::nullopt) {
    return SpeechRule{"*", SpeechRule::Kind::status, code, std::move(retry_after), times};
  }
  bool folder_is_empty() const { return fs::is_empty(folder_); }

  FakeClock clock_;
};

TEST_F(SpeechWorker, WritesTheAnswerUnderTheFinalName) {
  const auto item = work("Hello there.");
  ASSERT_TRUE(run(item));
  EXPECT_EQ(*read_file(item.final_path), testkit::FakeOpenAiSpeech::mp3_for("Hello there."));
  EXPECT_FALSE(fs::exists(item.pending_path));
  const auto seen = speech_->seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].authorization, "Bearer " + kTestKey);
  EXPECT_EQ(seen[0].content_type, "application/json");
  EXPECT_EQ(seen[0].body, speech_request_body("Hello there.", "coral"));
  EXPECT_TRUE(clock_.sleeps().empty());
}

TEST_F(SpeechWorker, RetryAfterDecidesTheWait) {
  // (A blank before the number cannot be sent: the header's own white space is not its value.)
  const std::vector<std::pair<std::string, int>> cases = {
      {"86400", 15}, {"30", 15}, {"0", 1}, {"+3", 3}, {"Wed, 21 Oct 2026 07:28:00 GMT", 1}, {"5.5", 1}};
  // Each case uses its own clock, and its own fake with a single 429 followed by success. The
  // result is two requests and one recorded wait. Values that do not parse, such as the date and
  // "5.5", fall back to the attempt-0 backoff of 1 second.
  for (const auto& [value, wait] : cases) {
    FakeClock clock;
    testkit::FakeOpenAiSpeech fake(*server_);
    fake.set_gather_window(std::chrono::milliseconds(0));
    fake.add_rule(status(429, 1, value));
    const auto item = work("text " + value);
    ASSERT_TRUE(synthesize_voice_segment(client(), kTestKey, item, clock, api_base())) << value;
    EXPECT_EQ(clock.sleeps(), secs({wait})) << value;
    EXPECT_EQ(fake.seen().size(), 2u) << value;
  }
}

TEST_F(SpeechWorker, ServerErrorsAreRetriedFourTimesInAll) {
  add(status(503, 3));
  ASSERT_TRUE(run(work()));
  // Three waits for four attempts: the loop waits only when another attempt follows.
  EXPECT_EQ(clock_.sleeps(), secs({1, 2, 4}));
  EXPECT_EQ(speech_->seen().size(), 4u);
}

TEST_F(SpeechWorker, FourServerErrorsFailWithTheStatus) {
  add(status(503));
  auto r = run(work());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "OpenAI voice generation failed with HTTP status 503 Service Unavailable");
  EXPECT_EQ(clock_.sleeps(), secs({1, 2, 4}));
  EXPECT_EQ(speech_->seen().size(), 4u);
  EXPECT_TRUE(folder_is_empty());
}

TEST_F(SpeechWorker, OtherStatusesFailAtOnce) {
  // Status text comes from http_status_text. 2xx codes other than 200 fail at once, and an unknown
  // code such as 299 gets the generic text.
  const std::vector<std::pair<int, std::string>> cases = {
      {400, "400 Bad Request"}, {401, "401 Unauthorized"}, {201, "201 Created"}, {204, "204 No Content"},
      {299, "299 <unknown status code>"}};
  for (const auto& [code, text] : cases) {
    testkit::FakeOpenAiSpeech fake(*server_);
    fake.set_gather_window(std::chrono::milliseconds(0));
    fake.add_rule(status(code));
    auto r = run(work());
    ASSERT_FALSE(r) << code;
    EXPECT_EQ(r.error().text(), "OpenAI voice generation failed with HTTP status " + text);
    EXPECT_EQ(fake.seen().size(), 1u);
  }
  // The clock is shared across every case, so an empty list shows that no case waited.
  EXPECT_TRUE(clock_.sleeps().empty());
  EXPECT_TRUE(folder_is_empty());
}

TEST_F(SpeechWorker, AnswersThatAreNotMp3AreNotRetried) {
  // Both answers fail the size or MP3 check after a 200. That is final: one request each.
  for (auto kind : {SpeechRule::Kind::short_mp3, SpeechRule::Kind::riff}) {
    testkit::FakeOpenAiSpeech fake(*server_);
    fake.set_gather_window(std::chrono::milliseconds(0));
    fake.add_rule(SpeechRule{"*", kind});
    auto r = run(work());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), kResponseNotMp3);
    EXPECT_EQ(fake.seen().size(), 1u);
  }
  EXPECT_TRUE(folder_is_empty());
}

TEST_F(SpeechWorker, TransportFailuresAreRetried) {
  point_network_at("::127.0.0.1:1");  // nothing listens there
  // No head ever arrives, so all four attempts run with backoff waits of 1, 2 and 4 seconds, and
  // the last error is wrapped with kRequestFailed.
  auto r = run(work());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(), kRequestFailed);
  EXPECT_EQ(clock_.sleeps(), secs({1, 2, 4}));
  EXPECT_TRUE(folder_is_empty());
}

TEST_F(SpeechWorker, AKeyThatCannotBeSentIsRetriedLikeATransportFailure) {
  // The newline stops the request before it reaches the server (seen stays empty). With no head
  // this takes the transport-failure path and is retried.
  auto r = synthesize_voice_segment(client(), "sk-bad\nkey", work(), clock_, api_base());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(), kRequestFailed);
  EXPECT_EQ(clock_.sleeps(), secs({1, 2, 4}));
  EXPECT_TRUE(speech_->seen().empty());
}

TEST_F(SpeechWorker, AnOversizedAnswerIsAReadFailureAndNotRetried) {
  // The fixture's speech fake is dropped and a plain server is scripted directly. The network must
  // be pointed at the new server's address.
  speech_.reset();
  server_ = std::make_unique<testkit::FakeProviderServer>(*pki_);
  point_network_at(server_->connect_to());
  testkit::ScriptedAnswer huge;
  huge.body = testkit::FakeOpenAiSpeech::mp3_for("x");
  // The head announces one byte more than the cap allows. Because that head is a 200, the answer
  // is not retried: there is only one request.
  huge.fault = testkit::Fault::announce_only;
  huge.announced_length = kMaxSpeechAnswerBytes + 1;
  server_->script("POST", "/v1/audio/speech", huge);
  auto r = run(work());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(), kResponseUnreadable);
  EXPECT_EQ(server_->requests().size(), 1u);
  EXPECT_TRUE(folder_is_empty());
}

TEST_F(SpeechWorker, AnAnswerThatBreaksOffIsNotAskedForAgain) {
  // Part of the audio, or only the 200 head, before the connection ends: the segment was answered
  // (and may be billed), so it is not asked for again.
  for (auto fault : {testkit::Fault::lying_length, testkit::Fault::drop}) {
    speech_.reset();
    server_ = std::make_unique<testkit::FakeProviderServer>(*pki_);
    point_network_at(server_->connect_to());
    testkit::ScriptedAnswer broken;
    broken.body = testkit::FakeOpenAiSpeech::mp3_for("x");
    broken.fault = fault;
    server_->script("POST", "/v1/audio/speech", broken);
    auto r = run(work());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().outermost(), kResponseUnreadable);
    EXPECT_EQ(server_->requests().size(), 1u);
    EXPECT_TRUE(folder_is_empty());
  }
}

TEST_F(SpeechWorker, AServerErrorWhoseBodyBreaksOffIsRetriedByItsStatus) {
  speech_.reset();
  server_ = std::make_unique<testkit::FakeProviderServer>(*pki_);
  point_network_at(server_->connect_to());
  testkit::ScriptedAnswer broken;
  // A 503 head followed by a short body follows the status path. It is retried with backoff only,
  // because no Retry-After is read from a broken answer.
  broken.status = 503;
  broken.body = "{\"error\":\"busy\"}";
  broken.fault = testkit::Fault::lying_length;
  server_->script("POST", "/v1/audio/speech", broken);
  auto r = run(work());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "OpenAI voice generation failed with HTTP status 503 Service Unavailable");
  EXPECT_EQ(server_->requests().size(), 4u);
  EXPECT_EQ(clock_.sleeps(), secs({1, 2, 4}));
}

TEST_F(SpeechWorker, AWriteFailureNamesTheSegment) {
  const auto item = work("Hello", 11);
  fs::create_directories(item.pending_path);  // the pending file cannot be opened for writing
  auto r = run(item);
  ASSERT_FALSE(r);
  // Index 11 is reported as segment 12, so the message counts segments from one.
  EXPECT_EQ(r.error().outermost(), "Could not save pending voice checkpoint for segment 12");
}

TEST_F(SpeechWorker, AWriteThatStopsPartWayLeavesNoPendingFile) {
  // A file-size limit stops the write after its first 1,024 bytes (as a full disk would): those
  // bytes begin with the answer's ID3 tag, so a file left behind would pass the next scan.
  const auto item = work("Hello", 2);
  ASSERT_GT(testkit::FakeOpenAiSpeech::mp3_for("Hello").size(), 1024u);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of killing the test
  // process.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto r = run(item);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(), "Could not save pending voice checkpoint for segment 3");
  // The write that stopped partway left neither a pending file nor a temporary in the folder.
  EXPECT_TRUE(folder_is_empty());

  // The next call asks for the segment again instead of taking a cut-off file for a finished one.
  const std::vector<bridge::VoiceSegment> segments = {{"a", "coral"}, {"b", "coral"}, {"Hello", "coral"}};
  auto prepared = prepare_voice_segments(folder_, segments);
  ASSERT_TRUE(prepared);
  EXPECT_EQ(prepared->pending_work.size(), 3u);
}

TEST_F(SpeechWorker, APendingFileThatCannotBeFinalizedStaysForTheNextScan) {
  const auto item = work("Hello", 0);
  // A directory at the final path makes finalizing fail, while the pending write before it
  // succeeds.
  fs::create_directories(item.final_path);
  auto r = run(item);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(), kReplaceCheckpointFailed);
  EXPECT_EQ(*read_file(item.pending_path), testkit::FakeOpenAiSpeech::mp3_for("Hello"));
  fs::remove(item.final_path);
  const std::vector<bridge::VoiceSegment> segments = {{"Hello", "coral"}};
  auto prepared = prepare_voice_segments(folder_, segments);
  ASSERT_TRUE(prepared);
  // After the directory is removed, the next scan counts the kept pending file as finished. The
  // service still shows only the first request, so nothing was asked for again.
  EXPECT_EQ(prepared->cached_segments, 1u);
  EXPECT_EQ(speech_->seen().size(), 1u);
}

}  // namespace
}  // namespace qv::voice
