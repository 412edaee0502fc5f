// generate_story_plan end to end through qv-invoke: the real dispatcher and bodies, the key in a
// private Secret Service (this binary runs under scripts/with-keyring.sh), the fake Responses API
// on 127.0.0.1 with the test CA, waits shortened with QUORVANE_TEST_TIME_SCALE.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "apps/desktop/core/crypto.h"
#include "apps/desktop/json/json.h"
#include "apps/desktop/story_director/story_body.h"
#include "apps/desktop/story_director/tests/story_test_support.h"
#include "tests/kit/fake_openai_responses.h"
#include "tests/kit/invoke_runner.h"
#include "tests/kit/keyring_invoke_test.h"
#include "tests/kit/provider_seam.h"
#include "tests/kit/scratch_folder.h"

namespace qv::story {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::golden;
using testing::golden_request;
using testing::read_text;
using testkit::FakeOpenAiResponses;
using testkit::FakeResponsesScript;
using testkit::FakeStoryPlan;
using testkit::Fault;
using testkit::ScriptedAnswer;

// The key stored in the Secret Service during SetUp; every request must carry it as a bearer
// token.
constexpr const char* kKey = "sk-test-story-0123456789abcdef";
// The full line qv-invoke prints when story_error_message falls back to kGenericStoryFailure.
const std::string kGeneric =
    "REJECT OpenAI story generation failed. Your project was not changed; check the provider connection and try again.";

// A scripted answer with the given status, body and fault; the defaults give a plain 200 with an
// empty object.
ScriptedAnswer answer(int status, std::string body = "{}", Fault fault = Fault::none) {
  ScriptedAnswer a;
  a.status = status;
  a.body = std::move(body);
  a.fault = fault;
  return a;
}

// Writes the JSON arguments generate_story_plan takes. They form a "request" object with camelCase
// keys, seriesContext only when it is set, and one object per existing character.
std::string request_args(const bridge::StoryDirectorRequest& r) {
  std::string out;
  json::JsonWriter w(out);
  w.begin_object();
  w.key("request");
  w.begin_object();
  w.key("creativeBrief"), w.string(r.creative_brief);
  w.key("audience"), w.string(r.audience);
  w.key("tone"), w.string(r.tone);
  w.key("aspectRatio"), w.string(r.aspect_ratio);
  w.key("targetDurationSeconds"), w.unsigned_integer(r.target_duration_seconds);
  w.key("modelMode"), w.string(r.model_mode == StoryModelMode::quality ? "quality" : "balanced");
  w.key("costAcknowledged"), w.boolean(r.cost_acknowledged);
  if (r.series_context) w.key("seriesContext"), w.string(*r.series_context);
  w.key("existingCharacters");
  w.begin_array();
  for (const auto& c : r.existing_characters) {
    w.begin_object();
    w.key("name"), w.string(c.name);
    w.key("role"), w.string(c.role);
    w.key("appearance"), w.string(c.appearance);
    w.key("personality"), w.string(c.personality);
    w.key("locked"), w.boolean(c.locked);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  w.end_object();
  return out;
}

// Each test first lets KeyringInvokeTest set up, which may skip it. It then starts a fake server,
// makes a fresh data folder and stores kKey through the app's own command.
class StoryInvoke : public testkit::KeyringInvokeTest {
 protected:
  static void SetUpTestSuite() {
    folder_ = fs::temp_directory_path() / ("qv-story-invoke-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
  }
  static void TearDownTestSuite() { fs::remove_all(folder_); }
  void SetUp() override {
    KeyringInvokeTest::SetUp();
    // Returns early when the base skipped or failed, so no server is started and no key is stored.
    if (IsSkipped() || HasFatalFailure()) return;
    server_ = std::make_unique<testkit::FakeProviderServer>(testkit::shared_test_pki());
    fake_ = std::make_unique<FakeOpenAiResponses>(*server_);
    new_data_dir();
    ASSERT_EQ(call("store_openai_api_key", std::string(R"({"apiKey":")") + kKey + "\"}"), "RESOLVE null");
  }

  // The rising counter in the name gives each case within a test its own data folder, and so an
  // empty checkpoint folder.
  void new_data_dir() {
    data_ = folder_ / (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                       std::to_string(++data_dirs_));
    fs::remove_all(data_);
    fs::create_directories(data_);
  }
  // The checkpoint folder the program uses inside XDG_DATA_HOME.
  fs::path responses() const { return data_ / "com.quorvane.studio" / "story-responses"; }
  std::vector<std::string> files() const { return testkit::folder_names(responses()); }

  // One qv-invoke run; its standard output without the line feed.
  std::string call(const std::string& command, const std::string& args, double time_scale = 1000) {
    // Each run gets the seam's variables to reach the fake server, this test's data home, and a
    // time scale that shortens every wait (1000 by default).
    auto env = testkit::seam_variables(*server_);
    env["XDG_DATA_HOME"] = data_.string();
    env["QUORVANE_TEST_TIME_SCALE"] = std::to_string(time_scale);
    const std::string text = testkit::run_qv_invoke(program_, {command, args}, env);
    // Every call here expects a normal reply, so output beginning with EXIT is flagged.
    EXPECT_FALSE(text.starts_with("EXIT ")) << command << " " << args;
    return text;
  }
  std::string plan_call(const std::string& args = request_args(testing::valid_request()), double scale = 1000) {
    return call("generate_story_plan", args, scale);
  }

  std::vector<std::string> traffic() const {
    std::vector<std::string> out;
    for (const auto& r : fake_->requests()) out.push_back(r.method + " " + r.path);
    return out;
  }
  // Matches the method followed by a space, so a method name that is a prefix of another cannot
  // match it.
  size_t count(const std::string& method) const {
    const auto t = traffic();
    return std::count_if(t.begin(), t.end(), [&](const std::string& r) { return r.starts_with(method + " "); });
  }
  // The fingerprint is the SHA-256 hex of the first POST body, the same value that names the
  // checkpoint files.
  std::string fingerprint() const { return sha256_hex(fake_->requests().at(0).body); }

  static inline fs::path folder_;
  std::unique_ptr<testkit::FakeProviderServer> server_;
  std::unique_ptr<FakeOpenAiResponses> fake_;
  fs::path data_;
  int data_dirs_ = 0;
};

TEST_F(StoryInvoke, MainRoadCreatesPollsSavesAndAnswersTheRepeatWithoutTraffic) {
  const std::string reply = plan_call();
  // The reply is "RESOLVE", a space and then the JSON; substr(8) drops that prefix.
  ASSERT_TRUE(reply.starts_with("RESOLVE {\"plan\":{\"title\":\"The Lantern Keeper\",")) << reply;
  auto value = json::read_from_json_text<json::Value>(reply.substr(8));
  ASSERT_TRUE(value);
  // Eight keys, in order (the plan holds none of the other seven names).
  size_t last = 0;
  // Each key must be found at or after the previous one, which fixes the order of the answer's
  // fields.
  for (const char* key : {"{\"plan\":", ",\"provider\":", ",\"model\":", ",\"requestId\":", ",\"generatedAt\":",
                          ",\"inputTokens\":", ",\"outputTokens\":", ",\"actualCostCents\":"}) {
    const size_t found = reply.find(key);
    ASSERT_NE(found, std::string::npos) << key;
    EXPECT_GE(found, last) << key;
    last = found;
  }
  EXPECT_EQ(value->as_object().size(), 8u);
  EXPECT_EQ(*value->find("plan"), *json::read_from_json_text<json::Value>(testkit::fake_story_plan_text()));
  EXPECT_EQ(value->find("provider")->as_string(), "openai-responses");
  EXPECT_EQ(value->find("model")->as_string(), "gpt-5.6");
  EXPECT_EQ(value->find("requestId")->as_string(), "resp_fake0001");
  EXPECT_TRUE(value->find("generatedAt")->as_string().ends_with("+00:00"));
  EXPECT_EQ(value->find("inputTokens")->as_unsigned(), 1200u);
  EXPECT_EQ(value->find("outputTokens")->as_unsigned(), 5400u);
  // No cost is reported, so actualCostCents is null.
  EXPECT_TRUE(value->find("actualCostCents")->is_null());

  EXPECT_EQ(traffic(), (std::vector<std::string>{"POST /v1/responses", "GET /v1/responses/resp_fake0001",
                                                 "GET /v1/responses/resp_fake0001"}));
  for (const auto& r : fake_->requests()) EXPECT_EQ(r.authorization, std::string("Bearer ") + kKey);
  const std::string fp = fingerprint();
  EXPECT_EQ(files(), std::vector<std::string>{fp + ".completed.json"});
  // The completed file holds the canonical form of the final response the fake served.
  EXPECT_EQ(read_text(responses() / (fp + ".completed.json")),
            canonical_json(*json::read_from_json_text<json::Value>(fake_->response_json("resp_fake0001", "completed"))));

  fake_->clear_requests();
  const std::string again = plan_call();
  // Only the part up to "provider" is compared, because generatedAt is stamped afresh at each
  // parse.
  EXPECT_EQ(again.substr(0, again.find("\"provider\"")), reply.substr(0, reply.find("\"provider\"")));
  EXPECT_TRUE(traffic().empty());
}

TEST_F(StoryInvoke, ThePostBodyIsTheGoldenInBothModes) {
  FakeResponsesScript script;
  // The create completes at once, so the POST body is the only request to check.
  script.create_status = "completed";
  fake_->set_script(script);
  auto request = golden_request();
  ASSERT_TRUE(plan_call(request_args(request)).starts_with("RESOLVE "));
  // The POST body must match the stored golden file byte for byte.
  EXPECT_EQ(fake_->requests().at(0).body, read_text(golden("story_body_quality.json")));

  fake_->clear_requests();
  // Balanced mode with 9:16, no series context and no characters must match a second golden file.
  request.model_mode = StoryModelMode::balanced;
  request.aspect_ratio = "9:16";
  request.series_context.reset();
  request.existing_characters.clear();
  ASSERT_TRUE(plan_call(request_args(request)).starts_with("RESOLVE "));
  EXPECT_EQ(fake_->requests().at(0).body, read_text(golden("story_body_balanced.json")));
}

TEST_F(StoryInvoke, FailedPollsKeepThePendingCheckpointAndTheNextCallResumesIt) {
  FakeResponsesScript script;
  script.poll_fault_always = answer(503);
  fake_->set_script(script);
  // The create succeeds, and then four failed fetches use up the tries. The 503 status message
  // reaches the page unchanged.
  EXPECT_EQ(plan_call(), "REJECT OpenAI story generation failed with HTTP status 503 Service Unavailable");
  EXPECT_EQ(traffic(), (std::vector<std::string>{"POST /v1/responses", "GET /v1/responses/resp_fake0001",
                                                 "GET /v1/responses/resp_fake0001", "GET /v1/responses/resp_fake0001",
                                                 "GET /v1/responses/resp_fake0001"}));
  const std::string fp = fingerprint();
  EXPECT_EQ(files(), std::vector<std::string>{fp + ".json"});
  // createdAt is matched only loosely, as a time ending in +00:00, since it records the actual
  // moment of the create.
  const std::regex pending("\\{\"fingerprint\":\"" + fp +
                           "\",\"responseId\":\"resp_fake0001\",\"createdAt\":\"[0-9T:.-]+\\+00:00\"\\}");
  EXPECT_TRUE(std::regex_match(read_text(responses() / (fp + ".json")), pending));

  script.poll_fault_always.reset();
  fake_->set_script(script);
  fake_->clear_requests();
  ASSERT_TRUE(plan_call().starts_with("RESOLVE "));
  // The resume begins with a fetch of the saved id and sends no POST.
  EXPECT_EQ(traffic().at(0), "GET /v1/responses/resp_fake0001");
  EXPECT_EQ(count("POST"), 0u);
  EXPECT_EQ(files(), std::vector<std::string>{fp + ".completed.json"});
}

TEST_F(StoryInvoke, CreateRetriesWaitAndGiveUpAsTheRulesSay) {
  // 429 three times, then the create: gaps of at least 250, 500 and 750 ms and 2 s before the
  // first poll, all divided by the time scale of 10.
  FakeResponsesScript script;
  script.create_faults = {answer(429), answer(429), answer(429)};
  fake_->set_script(script);
  ASSERT_TRUE(plan_call(request_args(testing::valid_request()), 10).starts_with("RESOLVE "));
  const auto log = fake_->requests();
  ASSERT_EQ(log.size(), 6u);
  const std::vector<std::chrono::milliseconds> least = {25ms, 50ms, 75ms, 200ms, 200ms};
  // Each gap is measured between the fake's arrival times of successive requests.
  for (size_t i = 0; i < least.size(); ++i) EXPECT_GE(log[i + 1].at - log[i].at, least[i]) << i;

  struct Case {
    std::vector<ScriptedAnswer> creates;
    std::string reply;
    size_t tries;
  };
  // 503 is retried up to four tries, while 400 and 201 get a single try. A 200 that ends early,
  // has no id, has an invalid id or is not JSON gets one try and the generic reply.
  const std::vector<Case> cases = {
      {{answer(503), answer(503), answer(503), answer(503)},
       "REJECT OpenAI story generation failed with HTTP status 503 Service Unavailable", 4},
      {{answer(400)}, "REJECT OpenAI story generation failed with HTTP status 400 Bad Request", 1},
      {{answer(201)}, "REJECT OpenAI story generation failed with HTTP status 201 Created", 1},
      // A 200 head, then the connection ends: the response exists (and is billed), so it is not
      // created again. Connections that end before any answer are retried (the engine's tests).
      {std::vector<ScriptedAnswer>(4, answer(200, R"({"id":"resp_x","status":"queued"})", Fault::drop)), kGeneric, 1},
      {{answer(200, R"({"status":"queued"})")}, kGeneric, 1},
      {{answer(200, R"({"id":"resp_1.2","status":"queued"})")}, kGeneric, 1},
      {{answer(200, "not json")}, kGeneric, 1},
  };
  for (const Case& c : cases) {
    new_data_dir();
    fake_->clear_requests();
    script.create_faults = {c.creates.begin(), c.creates.end()};
    fake_->set_script(script);
    EXPECT_EQ(plan_call(), c.reply);
    EXPECT_EQ(traffic().size(), c.tries) << c.reply;
    // No case leaves a usable id, so no checkpoint file exists afterwards.
    EXPECT_EQ(files(), std::vector<std::string>{}) << c.reply;
  }
}

TEST_F(StoryInvoke, AResponseThatStaysQueuedIsFetched900TimesThenResumed) {
  FakeResponsesScript script;
  script.poll_statuses = {"queued"};
  fake_->set_script(script);
  // With default settings a response that stays queued is fetched 900 times before the call gives
  // up. The pending file then lets the next call resume with one GET.
  EXPECT_EQ(plan_call(), kGeneric);
  EXPECT_EQ(count("POST"), 1u);
  EXPECT_EQ(count("GET"), 900u);

  fake_->clear_requests();
  script.poll_statuses = {"completed"};
  fake_->set_script(script);
  ASSERT_TRUE(plan_call().starts_with("RESOLVE "));
  EXPECT_EQ(traffic(), std::vector<std::string>{"GET /v1/responses/resp_fake0001"});
}

TEST_F(StoryInvoke, PlanRuleFailuresAreSavedAndRepeatWithoutTraffic) {
  // Builds the output text from the fake plan after applying the given edit.
  auto plan_with = [](auto edit) {
    FakeStoryPlan plan;
    edit(plan);
    return testkit::fake_story_plan_text(plan);
  };
  struct Case {
    std::string output;
    std::optional<std::string> refusal;
    std::string reply;  // prefix
  };
  // Two script sections, a 31 s scene, a blank image prompt and an undeclared scene key all end in
  // the generic text. Against a 60 s target the budget is max(3, 60/10) = 6, so 67 s misses by 7
  // and is rejected while 66 s passes. A refusal's text is shown as given.
  const std::vector<Case> cases = {
      {plan_with([](FakeStoryPlan& p) { p.script_sections = 2; }), {}, kGeneric},
      {plan_with([](FakeStoryPlan& p) { p.scene_seconds = {10, 10, 10, 10, 10, 31}; }), {}, kGeneric},
      {plan_with([](FakeStoryPlan& p) { p.blank_image_prompt_at = 0; }), {}, kGeneric},
      {plan_with([](FakeStoryPlan& p) { p.undeclared_scene_key = true; }), {}, kGeneric},
      {plan_with([](FakeStoryPlan& p) { p.scene_seconds = {10, 10, 10, 10, 10, 17}; }), {},
       "REJECT OpenAI story plan missed the requested duration budget"},
      {plan_with([](FakeStoryPlan& p) { p.scene_seconds = {10, 10, 10, 10, 10, 16}; }), {}, "RESOLVE {\"plan\":"},
      {plan_with([](FakeStoryPlan&) {}), "{}", "REJECT OpenAI declined this story request: {}"},
  };
  for (const Case& c : cases) {
    new_data_dir();
    fake_->clear_requests();
    FakeResponsesScript script;
    script.create_status = "completed";
    script.output_text = c.output;
    script.refusal = c.refusal;
    fake_->set_script(script);
    const std::string first = plan_call();
    EXPECT_TRUE(first.starts_with(c.reply)) << first;
    if (!first.starts_with("RESOLVE")) {
      EXPECT_EQ(first, c.reply);
    }
    // Even a plan that breaks a rule leaves the completed response saved. The repeat therefore
    // gives the same reply without any traffic.
    EXPECT_EQ(files(), std::vector<std::string>{fingerprint() + ".completed.json"});
    fake_->clear_requests();
    const std::string again = plan_call();
    // The first 40 characters cover the REJECT text or the start of the plan, without reaching the
    // time field.
    EXPECT_EQ(again.substr(0, 40), first.substr(0, 40));
    EXPECT_TRUE(traffic().empty());
  }
}

TEST_F(StoryInvoke, TerminalResponsesKeepThePendingCheckpoint) {
  struct Case {
    std::string status, error_json, incomplete_json, reply;
  };
  const std::vector<Case> cases = {
      {"incomplete", "null", R"({"reason":"max_output_tokens"})",
       "REJECT OpenAI story response reached terminal status incomplete: max_output_tokens"},
      {"failed", R"({"code":"server_error","message":"boom"})", "null", kGeneric},
  };
  for (const Case& c : cases) {
    new_data_dir();
    fake_->clear_requests();
    FakeResponsesScript script;
    script.poll_statuses = {c.status};
    script.error_json = c.error_json;
    script.incomplete_details_json = c.incomplete_json;
    fake_->set_script(script);
    EXPECT_EQ(plan_call(), c.reply);
    // The id is taken from the fake's record, because the resume must fetch that same id.
    const std::string id = fake_->created_ids().back();
    EXPECT_EQ(files(), std::vector<std::string>{fingerprint() + ".json"});
    fake_->clear_requests();
    EXPECT_EQ(plan_call(), c.reply);
    // The second call resumes from the pending file with one fetch and gets the same terminal
    // reply.
    EXPECT_EQ(traffic(), std::vector<std::string>{"GET /v1/responses/" + id});
  }
}

TEST_F(StoryInvoke, ResponseBodiesAreBoundedAt2MiB) {
  // 2 MiB in bytes: a body of exactly this size passes, and one byte more fails whether sent
  // plainly or chunked.
  constexpr size_t kLimit = 2 * 1024 * 1024;
  auto sized = [&](size_t size, Fault fault) {
    return answer(200, fake_->response_json("resp_big", "completed", size), fault);
  };
  FakeResponsesScript script;
  script.create_faults = {sized(kLimit, Fault::none)};
  fake_->set_script(script);
  EXPECT_TRUE(plan_call().starts_with("RESOLVE "));

  for (Fault fault : {Fault::none, Fault::chunked}) {
    new_data_dir();
    fake_->clear_requests();
    script.create_faults = {sized(kLimit + 1, fault)};
    fake_->set_script(script);
    EXPECT_EQ(plan_call(), kGeneric);
    EXPECT_EQ(traffic().size(), 1u);
    EXPECT_EQ(files(), std::vector<std::string>{});
  }
}

TEST_F(StoryInvoke, NothingIsSentBeforeTheRequestAndTheKeyPass) {
  auto request = testing::valid_request();
  struct Case {
    void (*edit)(bridge::StoryDirectorRequest&);
    std::string reply;
  };
  // Each edit breaks one rule. The first edit also clears the acknowledgement but reports the
  // brief, so the brief is checked first. An unsupported aspect ratio ends in the generic text.
  const std::vector<Case> cases = {
      {[](auto& r) { r.creative_brief = "too short"; r.cost_acknowledged = false; },
       "REJECT Creative brief must contain between 12 and 32000 characters"},
      {[](auto& r) { r.audience = " "; }, "REJECT Audience must contain between 1 and 500 characters"},
      {[](auto& r) { r.tone = std::string(501, 't'); }, "REJECT Tone must contain between 1 and 500 characters"},
      {[](auto& r) { r.aspect_ratio = "4:3"; }, kGeneric},
      {[](auto& r) { r.target_duration_seconds = 901; }, "REJECT Target duration must be between 15 and 900 seconds"},
      {[](auto& r) { r.cost_acknowledged = false; }, "REJECT Explicit provider cost acknowledgement is required"},
  };
  for (const Case& c : cases) {
    auto edited = request;
    c.edit(edited);
    EXPECT_EQ(plan_call(request_args(edited)), c.reply);
  }

  // A pending checkpoint that is not JSON: nothing is sent and the file stays as it was.
  const std::string fp = sha256_hex(build_story_request_body(request).text);
  fs::create_directories(responses());
  std::ofstream(responses() / (fp + ".json")) << "{broken";
  // An unreadable pending checkpoint stops the call before any request is sent, and the file is
  // not rewritten.
  EXPECT_EQ(plan_call(), kGeneric);
  EXPECT_EQ(read_text(responses() / (fp + ".json")), "{broken");

  // A key with a line feed is refused by the HTTP layer: never a split header.
  ASSERT_EQ(call("delete_openai_api_key", "{}"), "RESOLVE null");
  // Stores the key with a trailing line feed directly through secret-tool, bypassing the app's
  // command. The lookup below confirms the stored value ends with it.
  ASSERT_EQ(std::system(("printf '%s\\n' '" + std::string(kKey) +
                         "' | secret-tool store --label=test service com.quorvane.studio account provider:openai")
                            .c_str()),
            0);
  ASSERT_TRUE(testing::command_output("secret-tool lookup service com.quorvane.studio account provider:openai")
                  .ends_with("\n"));
  // Removing the broken checkpoint lets the call get as far as the HTTP layer.
  fs::remove_all(responses());
  EXPECT_EQ(plan_call(), kGeneric);

  EXPECT_EQ(call("delete_openai_api_key", "{}"), "RESOLVE null");
  new_data_dir();
  // With no key and a fresh data folder the call is refused before the checkpoint folder is
  // created. Across the whole test the server has seen no request.
  EXPECT_EQ(plan_call(), "REJECT OpenAI API key is not configured");
  EXPECT_FALSE(fs::exists(responses()));
  EXPECT_TRUE(server_->requests().empty());
}

}  // namespace
}  // namespace qv::story

namespace qv::story {
namespace {

// Two identical requests at once, ten times over: one response is created for each, and both
// calls answer its plan.
TEST_F(StoryInvoke, TwoIdenticalCallsAtOnceCreateOneResponse) {
  // Each round adds its number to the brief, so every round has its own fingerprint and cannot
  // reuse an earlier round's checkpoint.
  for (int round = 0; round < 10; ++round) {
    FakeResponsesScript script;
    // The gate holds back the create answer until it is opened, and it counts the creates that
    // arrive.
    script.create_gate = std::make_shared<testkit::AnswerGate>();
    fake_->set_script(script);
    fake_->clear_requests();
    auto request = testing::valid_request();
    request.creative_brief += " Round " + std::to_string(round) + ".";
    auto env = testkit::seam_variables(*server_);
    env["XDG_DATA_HOME"] = data_.string();
    env["QUORVANE_TEST_TIME_SCALE"] = "1000";
    const std::vector<std::string> args{"generate_story_plan", request_args(request)};
    testkit::InvokeChild a(program_, args, env);
    testkit::InvokeChild b(program_, args, env);
    // The creating answer is held until the other call waits for the request (or, unguarded,
    // creates a response of its own).
    ASSERT_TRUE(script.create_gate->wait_for_arrivals(1));
    // Polls for up to 60 s until one child is reported waiting on a file lock or a second create
    // reaches the gate. A second create would make the single-POST check below fail.
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!testkit::wait_for_flock_waiter({a.pid(), b.pid()}, 0s) && script.create_gate->arrivals() < 2 &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(5ms);
    }
    // Releasing the held create lets both children finish, and they must answer with the same
    // request id and plan.
    script.create_gate->open();
    const std::string first = a.finish();
    const std::string second = b.finish();
    ASSERT_TRUE(first.starts_with("RESOLVE ") && second.starts_with("RESOLVE ")) << first << "\n" << second;
    EXPECT_EQ(count("POST"), 1u) << round;
    const auto one = json::read_from_json_text<json::Value>(first.substr(8));
    const auto two = json::read_from_json_text<json::Value>(second.substr(8));
    ASSERT_TRUE(one && two);
    EXPECT_EQ(*one->find("plan"), *two->find("plan"));
    EXPECT_EQ(one->find("requestId")->as_string(), two->find("requestId")->as_string());
  }
}

// A temporary a killed call left in the checkpoint folder is gone after the next call.
TEST_F(StoryInvoke, TheNextCallRemovesATemporaryAKilledCallLeft) {
  fs::create_directories(responses());
  // A file named in the checkpoint staging pattern, holding a partial checkpoint.
  const fs::path left = responses() / ".story-checkpoint-0f1e2d3c-0000-4000-8000-000000000000.tmp";
  std::ofstream(left) << R"({"fingerprint":"0)";
  // A .tmp file outside the staging pattern must be left in place.
  std::ofstream(responses() / "notes.tmp") << "not ours";
  ASSERT_TRUE(plan_call().starts_with("RESOLVE "));
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(responses() / "notes.tmp"));
}

}  // namespace
}  // namespace qv::story
