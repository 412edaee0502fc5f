#pragma once
// A stateful fake of the OpenAI Responses API in background mode: POST /v1/responses creates a
// response ("resp_fake0001", ...) with a scripted first status, GET /v1/responses/{id} walks it
// through scripted statuses to its end, and faults can take the place of any create or fetch.
// Test support only; it is served by FakeProviderServer on 127.0.0.1.
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/kit/answer_gate.h"
#include "tests/kit/fake_server.h"

namespace qv::testkit {

// A story plan as the model would write it (compact JSON text). Defaults: three script sections
// and six scenes of 10 seconds.
struct FakeStoryPlan {
  std::vector<unsigned> scene_seconds = {10, 10, 10, 10, 10, 10};
  unsigned script_sections = 3;
  std::optional<size_t> blank_image_prompt_at;  // that scene's imagePrompt is white space
  bool undeclared_scene_key = false;            // the first scene carries a key the plan does not know
  std::string title = "The Lantern Keeper";
};
std::string fake_story_plan_text(const FakeStoryPlan& plan = {});

// Quotes a text as a JSON string (only the required escapes).
std::string fake_json_quote(const std::string& text);

struct FakeResponsesScript {
  std::string create_status = "queued";
  std::vector<std::pair<std::string, std::string>> create_headers;  // extra headers of a create's answer
  // The status of each successive fetch of one response; the last one stays.
  std::vector<std::string> poll_statuses = {"in_progress", "completed"};
  std::string model = "gpt-5.6";
  std::string output_text = fake_story_plan_text();
  std::optional<std::string> refusal;  // a refusal part before the output text
  std::string usage_json = R"({"input_tokens":1200,"output_tokens":5400,"total_tokens":6600})";
  std::string error_json = "null";               // e.g. {"code":"server_error","message":"boom"}
  std::string incomplete_details_json = "null";  // e.g. {"reason":"max_output_tokens"}
  std::deque<ScriptedAnswer> create_faults;      // answers to the next POSTs, one each
  std::deque<ScriptedAnswer> poll_faults;        // answers to the next GETs, one each
  std::optional<ScriptedAnswer> poll_fault_always;  // answers every GET while set
  std::shared_ptr<AnswerGate> create_gate;          // each creating answer waits here
};

struct FakeResponsesRequest {
  std::string method;
  std::string path;
  std::string authorization;
  std::string body;
  std::chrono::steady_clock::time_point at;
};

class FakeOpenAiResponses {
 public:
  // Installs the handlers on `server`; the fake's state lives as long as the handlers.
  FakeOpenAiResponses(FakeProviderServer& server, FakeResponsesScript script = {});

  // Replaces the script; responses already created keep their fetch counts.
  void set_script(FakeResponsesScript script);
  // The traffic this fake answered, in order.
  std::vector<FakeResponsesRequest> requests() const;
  void clear_requests();
  // Ids created so far.
  std::vector<std::string> created_ids() const;
  // The JSON text of response `id` in `status`, as the fake would answer it, optionally padded
  // with an extra member to exactly `total_bytes`.
  std::string response_json(const std::string& id, const std::string& status, size_t total_bytes = 0) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Installs the fake for qv-fake-providers. `arg`: options separated by ";": create=STATUS,
// polls=STATUS,STATUS,... and plan=FILE (the output text); empty for the default road.
void install_fake_openai_responses(FakeProviderServer& server, const std::string& arg);

}  // namespace qv::testkit
