// The paid request against the fake Responses API on 127.0.0.1, with virtual time: the retry
// waits, the poll interval and budget, resumption from the pending checkpoint and the body limit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "apps/desktop/net/http_client.h"
#include "apps/desktop/net/test_hooks.h"
#include "apps/desktop/story_director/story_body.h"
#include "apps/desktop/story_director/story_checkpoints.h"
#include "apps/desktop/story_director/story_engine.h"
#include "apps/desktop/story_director/tests/story_test_support.h"
#include "tests/kit/fake_openai_responses.h"
#include "tests/kit/provider_seam.h"

namespace qv::story {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::valid_request;
using testkit::FakeOpenAiResponses;
using testkit::FakeResponsesScript;
using testkit::Fault;
using testkit::ScriptedAnswer;

// The production endpoint is used, so URL building runs as it would in the app. Tests check
// traffic by the method and path the fake records.
constexpr const char* kEndpoint = "https://api.openai.com/v1/responses";
// A test key; one test appends a line feed to it to check that such a header is refused.
constexpr const char* kKey = "sk-test-0123456789abcdefghij";

// An error answer with the given status and a small error body, used to script create or poll
// failures.
ScriptedAnswer status_answer(int status) {
  ScriptedAnswer answer;
  answer.status = status;
  answer.body = R"({"error":{"message":"scripted"}})";
  return answer;
}

// The fixture keeps one folder per suite with a per-test checkpoint folder inside it. Each test
// also gets a fresh fake server, network seam and HTTP client, with 10 s connect and 45 s total
// time-outs. The FakeClock records sleeps instead of waiting.
class StoryEngine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = fs::temp_directory_path() / ("qv-story-engine-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  static void TearDownTestSuite() { fs::remove_all(folder_); }
  void SetUp() override {
    server_ = std::make_unique<testkit::FakeProviderServer>(testkit::shared_test_pki());
    fake_ = std::make_unique<FakeOpenAiResponses>(*server_);
    seam_ = std::make_unique<testkit::NetworkSeam>(*server_);
    checkpoints_ = folder_ / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(checkpoints_);
    client_ = std::make_unique<net::HttpClient>(*net::HttpClient::create({.connect_timeout = 10s, .total_timeout = 45s}));
  }
  void TearDown() override {
    server_.reset();
    seam_.reset();
  }

  // Each run builds a provider from the shared client and the given key. It then calls the engine
  // with valid_request(), the per-test checkpoint folder and the current fake clock.
  Result<bridge::StoryPlanResult> run(const StoryRequestSettings& settings = {}, std::string key = kKey) {
    const StoryProvider provider{*client_, kEndpoint, std::move(key)};
    return request_story_plan(provider, checkpoints_, valid_request(), settings, *clock_);
  }
  // Recomputes the fingerprint from the body the engine would POST, so pending() and completed()
  // name exactly the files the engine writes.
  std::string fingerprint() const { return fingerprint_story_request(build_story_request_body(valid_request()).text); }
  fs::path pending() const { return checkpoints_ / (fingerprint() + ".json"); }
  fs::path completed() const { return checkpoints_ / (fingerprint() + ".completed.json"); }
  std::vector<std::string> traffic() const {
    std::vector<std::string> out;
    for (const auto& r : fake_->requests()) out.push_back(r.method + " " + r.path);
    return out;
  }
  std::vector<Duration> sleeps() const { return clock_->sleeps(); }

  static inline fs::path folder_;
  std::unique_ptr<testkit::FakeProviderServer> server_;
  std::unique_ptr<FakeOpenAiResponses> fake_;
  std::unique_ptr<testkit::NetworkSeam> seam_;
  std::unique_ptr<net::HttpClient> client_;
  fs::path checkpoints_;
  // Replaced mid-test to reset the recorded sleeps; run() dereferences the pointer on every call,
  // so the new clock takes effect.
  std::unique_ptr<FakeClock> clock_ = std::make_unique<FakeClock>();
};

// With the fake's default script, two polls are needed. The result is one POST and two GETs, with
// a 2 s wait before each GET.
TEST_F(StoryEngine, CreatesPollsEveryTwoSecondsAndAnswersRepeatsFromTheSavedResponse) {
  auto result = run();
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_EQ(result->request_id, "resp_fake0001");
  EXPECT_EQ(traffic(), (std::vector<std::string>{"POST /v1/responses", "GET /v1/responses/resp_fake0001",
                                                 "GET /v1/responses/resp_fake0001"}));
  EXPECT_EQ(sleeps(), (std::vector<Duration>{2s, 2s}));
  EXPECT_EQ(fake_->requests()[0].body, build_story_request_body(valid_request()).text);
  EXPECT_TRUE(fs::exists(completed()));
  EXPECT_FALSE(fs::exists(pending()));

  // The second run finds the completed file and answers from it without sending any request.
  fake_->clear_requests();
  auto again = run();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->plan, result->plan);
  EXPECT_TRUE(traffic().empty());
}

TEST_F(StoryEngine, RetryWaitsGrowBy250Milliseconds) {
  FakeResponsesScript script;
  script.create_faults = {status_answer(429), status_answer(429), status_answer(429)};
  fake_->set_script(script);
  ASSERT_TRUE(run().has_value());
  // Three 429s give waits of 250, 500 and 750 ms, which is 250 ms times the retry number. These
  // are followed by the two 2 s poll waits.
  EXPECT_EQ(sleeps(), (std::vector<Duration>{250ms, 500ms, 750ms, 2s, 2s}));

  // A 503 on every try: four tries, three waits, the status in the message, no checkpoint.
  fs::remove_all(checkpoints_);
  clock_ = std::make_unique<FakeClock>();
  fake_->clear_requests();
  // With default settings four tries are made, so four 503s end the create with three waits
  // between them.
  script.create_faults = {status_answer(503), status_answer(503), status_answer(503), status_answer(503)};
  fake_->set_script(script);
  auto failed = run();
  EXPECT_EQ(failed.error().text(), "OpenAI story generation failed with HTTP status 503 Service Unavailable");
  EXPECT_EQ(traffic().size(), 4u);
  EXPECT_EQ(clock_->sleeps(), (std::vector<Duration>{250ms, 500ms, 750ms}));
  // No response id was ever received, so nothing is saved.
  EXPECT_TRUE(fs::is_empty(checkpoints_));
}

TEST_F(StoryEngine, PollBudgetEndsWithTheStillRunningMessageAndTheNextCallResumes) {
  FakeResponsesScript script;
  script.poll_statuses = {"queued"};
  fake_->set_script(script);
  // Five polls at 2 s each; a response that stays queued uses them all up.
  const StoryRequestSettings settings{.max_polls = 5, .max_retries = 3, .poll_interval = 2s};
  auto first = run(settings);
  EXPECT_EQ(first.error().text(),
            "OpenAI story generation is still running. Retry to resume response resp_fake0001 from its saved checkpoint");
  EXPECT_EQ(traffic().size(), 1u + 5u);  // the create, then one fetch per poll
  EXPECT_EQ(sleeps(), std::vector<Duration>(5, 2s));
  // The pending file survives, so the next run skips the POST and fetches the saved id directly.
  EXPECT_TRUE(fs::exists(pending()));

  fake_->clear_requests();
  script.poll_statuses = {"completed"};
  fake_->set_script(script);
  // One fetch is enough because the script now reports completed.
  ASSERT_TRUE(run(settings).has_value());
  EXPECT_EQ(traffic(), std::vector<std::string>{"GET /v1/responses/resp_fake0001"});
}

TEST_F(StoryEngine, ACreateThatIsAlreadyCompletedIsSavedWithoutAnyFetch) {
  FakeResponsesScript script;
  // The create itself comes back completed, so the engine saves the completed file at once and
  // never polls or sleeps.
  script.create_status = "completed";
  fake_->set_script(script);
  ASSERT_TRUE(run().has_value());
  EXPECT_EQ(traffic(), std::vector<std::string>{"POST /v1/responses"});
  EXPECT_TRUE(sleeps().empty());
  EXPECT_FALSE(fs::exists(pending()));
  EXPECT_TRUE(fs::exists(completed()));
}

TEST_F(StoryEngine, TerminalStatusesReportTheProvidersDetailAndKeepThePendingCheckpoint) {
  struct Case {
    std::string status, error_json, incomplete_json, message;
  };
  // The provider's detail is 600 characters long; the message keeps only the first 500.
  const std::string long_detail(600, 'e');
  // The detail comes from error.message for failed and from incomplete_details.reason for
  // incomplete. When the detail is null, a fixed "no provider detail" text is used.
  const std::vector<Case> cases = {
      {"failed", R"({"message":"boom"})", "null", "OpenAI story response reached terminal status failed: boom"},
      {"incomplete", "null", R"({"reason":"max_output_tokens"})",
       "OpenAI story response reached terminal status incomplete: max_output_tokens"},
      {"cancelled", "null", "null", "OpenAI story response reached terminal status cancelled: no provider detail was supplied"},
      {"failed", R"({"message":")" + long_detail + R"("})", "null",
       "OpenAI story response reached terminal status failed: " + std::string(500, 'e')},
  };
  for (const Case& c : cases) {
    fs::remove_all(checkpoints_);
    FakeResponsesScript script;
    script.poll_statuses = {c.status};
    script.error_json = c.error_json;
    script.incomplete_details_json = c.incomplete_json;
    fake_->set_script(script);
    EXPECT_EQ(run().error().text(), c.message);
    // Each terminal status still leaves the pending file in place.
    EXPECT_TRUE(fs::exists(pending())) << c.status;
  }
}

TEST_F(StoryEngine, BodiesAreBoundedAt2MiBAnnouncedAndActual) {
  FakeResponsesScript script;
  script.create_status = "completed";
  // Builds a completed response padded to exactly `size` bytes. Sending it plainly and sending it
  // chunked check the bound against the announced length and against the bytes actually counted.
  auto answer_of_size = [&](size_t size, Fault fault) {
    ScriptedAnswer answer;
    answer.body = fake_->response_json("resp_big", "completed", size);
    answer.fault = fault;
    EXPECT_EQ(answer.body.size(), size);
    return answer;
  };
  // A body of exactly the limit still succeeds.
  script.create_faults = {answer_of_size(kMaxStoryResponseBytes, Fault::none)};
  fake_->set_script(script);
  ASSERT_TRUE(run().has_value());

  for (Fault fault : {Fault::none, Fault::chunked}) {
    fs::remove_all(checkpoints_);
    fake_->clear_requests();
    script.create_faults = {answer_of_size(kMaxStoryResponseBytes + 1, fault)};
    fake_->set_script(script);
    // One byte over fails on the create, with no retry and no checkpoint, whether or not the
    // length was announced.
    EXPECT_EQ(run().error().text(), "OpenAI story response exceeded the 2 MiB safety limit");
    EXPECT_EQ(traffic().size(), 1u);
    EXPECT_TRUE(fs::is_empty(checkpoints_));
  }
}

TEST_F(StoryEngine, FetchesThatNeverArriveAreRetriedThenReportedAndResumable) {
  // The connection ends before any answer: a transport failure, retried. The fake ends it itself,
  // so the create (which must arrive) races no client time-out on a busy machine. The create's
  // connection is not kept, so every fetch opens its own (the network library silently resends a
  // request once when a kept connection ends without an answer).
  FakeResponsesScript script;
  script.create_headers = {{"Connection", "close"}};
  script.poll_fault_always = ScriptedAnswer{.status = 200, .body = "{}", .fault = Fault::hang_up};
  fake_->set_script(script);
  auto result = run();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().outermost(), "OpenAI story response could not be retrieved");
  EXPECT_EQ(traffic().size(), 1u + 4u);
  // One 2 s poll wait comes first. Then come the three retry waits of 250, 500 and 750 ms before
  // the engine gives up after four fetches.
  EXPECT_EQ(sleeps(), (std::vector<Duration>{2s, 250ms, 500ms, 750ms}));
  // The id was saved before fetching, so a later run can resume it.
  EXPECT_TRUE(fs::exists(pending()));
}

// A 200 whose body breaks off is a read failure, never retried: the provider has already
// created (and bills) the response, so a second POST would pay for it twice.
TEST_F(StoryEngine, ABodyThatBreaksOffAfterA200IsNotRetried) {
  // Part of the body, or only the head, before the connection ends.
  for (Fault fault : {Fault::lying_length, Fault::drop}) {
    fake_->clear_requests();
    FakeResponsesScript script;
    script.create_faults = {ScriptedAnswer{.status = 200,
                                           .body = fake_->response_json("resp_fake0001", "queued"),
                                           .fault = fault}};
    fake_->set_script(script);
    auto created = run();
    ASSERT_FALSE(created.has_value());
    // The create ends with the read error, and no second POST is made.
    EXPECT_EQ(created.error().outermost(), "OpenAI story response could not be read");
    EXPECT_EQ(traffic(), std::vector<std::string>{"POST /v1/responses"});
    EXPECT_TRUE(sleeps().empty());
    // A broken create answer leaves no id to save, so the folder stays empty.
    EXPECT_TRUE(fs::is_empty(checkpoints_));
  }

  fs::remove_all(checkpoints_);
  fake_->clear_requests();
  FakeResponsesScript script;
  script.poll_faults = {ScriptedAnswer{.status = 200,
                                       .body = fake_->response_json("resp_fake0001", "completed"),
                                       .fault = Fault::lying_length}};
  fake_->set_script(script);
  auto fetched = run();
  ASSERT_FALSE(fetched.has_value());
  EXPECT_EQ(fetched.error().outermost(), "OpenAI story response could not be read");
  EXPECT_EQ(traffic(), (std::vector<std::string>{"POST /v1/responses", "GET /v1/responses/resp_fake0001"}));
  // The fetch broke off after the id was saved, so the pending file remains and no completed file
  // is written.
  EXPECT_TRUE(fs::exists(pending()));
  EXPECT_FALSE(fs::exists(completed()));
}

// Trailing slashes, query and fragment are dropped from the endpoint before "/" and the id are
// appended. An endpoint with no path gets the id at the root. Only https with a host counts as a
// valid endpoint.
TEST(StoryResponseUrl, TheIdIsAppendedToThePathWithoutQueryOrFragment) {
  EXPECT_EQ(story_response_url("https://api.openai.com/v1/responses", "resp_1"), "https://api.openai.com/v1/responses/resp_1");
  EXPECT_EQ(story_response_url("https://h.example/v1/responses//?a=1#f", "resp_1"), "https://h.example/v1/responses/resp_1");
  EXPECT_EQ(story_response_url("https://h.example", "resp_1"), "https://h.example/resp_1");
  EXPECT_TRUE(is_valid_story_endpoint("https://api.openai.com/v1/responses"));
  EXPECT_FALSE(is_valid_story_endpoint("http://api.openai.com/v1/responses"));
  EXPECT_FALSE(is_valid_story_endpoint("https:///v1/responses"));
}

TEST_F(StoryEngine, AKeyWithALineFeedNeverLeavesTheProgram) {
  // The key with a line feed fails before anything reaches the server. The three waits show the
  // failure is retried like any transport failure.
  auto result = run({}, std::string(kKey) + "\n");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().outermost(), "OpenAI story request could not be completed");
  EXPECT_TRUE(server_->requests().empty());
  EXPECT_EQ(sleeps(), (std::vector<Duration>{250ms, 500ms, 750ms}));
}

}  // namespace
}  // namespace qv::story
