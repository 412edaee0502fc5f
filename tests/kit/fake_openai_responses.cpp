/*
 * Fakes the background-mode Responses API with one State that every handler and test-side method
 * reaches under its mutex. A POST records the request, then either pops a scripted create fault or
 * mints the next "resp_fakeNNNN" id, registers a GET route for that id and answers with the create
 * status. Each GET records the request, then returns a scripted poll fault or the next scripted
 * status, counted per id. The test-side methods swap the script, read the request log and ids, or
 * render the body a handler would send.
 */
#include "tests/kit/fake_openai_responses.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>

namespace qv::testkit {

std::string fake_json_quote(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string fake_story_plan_text(const FakeStoryPlan& plan) {
  // Section kinds cycle every six, so a seventh section is a "hook" again.
  static const char* kKinds[] = {"hook", "setup", "main", "transition", "payoff", "cta"};
  std::string out = "{\"title\":" + fake_json_quote(plan.title) +
                    ",\"premise\":\"A keeper must relight the harbour lantern before the storm.\","
                    "\"audience\":\"Curious kids\",\"tone\":\"Warm\",\"goal\":\"Show courage in small acts\","
                    "\"visualStyle\":\"Editorial ink on paper\",\"continuityNotes\":[\"Blue scarf always on\"],"
                    "\"characters\":[{\"name\":\"Mira\",\"role\":\"Keeper\",\"appearance\":\"Tall stick figure\","
                    "\"personality\":\"Stubborn\",\"clothing\":\"Blue scarf\",\"palette\":[\"#1d3557\",\"#f1faee\"],"
                    "\"canonicalPrompt\":\"Stick figure keeper with a blue scarf\"}],\"script\":[";
  for (unsigned i = 0; i < plan.script_sections; ++i) {
    if (i > 0) out += ',';
    out += std::string("{\"kind\":\"") + kKinds[i % 6] + "\",\"title\":\"Part " + std::to_string(i + 1) +
           "\",\"content\":\"Mira climbs.\"}";
  }
  out += "],\"scenes\":[";
  for (size_t i = 0; i < plan.scene_seconds.size(); ++i) {
    if (i > 0) out += ',';
    // The blank scene's imagePrompt is a space, a tab and a space, written with the tab escaped.
    const bool blank = plan.blank_image_prompt_at && *plan.blank_image_prompt_at == i;
    out += "{\"order\":" + std::to_string(i) + ",\"title\":\"Scene " + std::to_string(i + 1) +
           "\",\"narration\":\"The wind rises.\",\"durationSeconds\":" + std::to_string(plan.scene_seconds[i]) +
           ",\"visualPurpose\":\"Stakes\",\"characterAction\":\"Climbs\",\"expression\":\"Determined\","
           "\"pose\":\"Leaning\",\"background\":\"Harbour\",\"props\":[\"lantern\"],\"cameraFraming\":\"Wide\","
           "\"cameraMotion\":\"push_in\",\"artDirection\":\"Ink\",\"imagePrompt\":" +
           std::string(blank ? "\" \\t \"" : "\"Stick figure on a lighthouse stair\"") +
           ",\"animationPrompt\":\"Slow climb\",\"negativePrompt\":\"photo\",\"transition\":\"cut\","
           "\"soundEffect\":\"wind\",\"musicCue\":\"low strings\",\"captionEmphasis\":[\"storm\"]";
    // Only scene 0 gets the extra "mood" member; with no scenes at all nothing carries it.
    if (plan.undeclared_scene_key && i == 0) out += ",\"mood\":\"tense\"";
    out += "}";
  }
  return out + "]}";
}

struct FakeOpenAiResponses::State {
  mutable std::mutex mu;
  FakeResponsesScript script;
  std::map<std::string, size_t> fetches;  // id -> fetches answered
  // Ids in creation order; its size plus one numbers the next id.
  std::vector<std::string> ids;
  std::vector<FakeResponsesRequest> log;
  // Set by the constructor and used by install_fetch to add routes after construction, so the
  // server must outlive every handler.
  FakeProviderServer* server = nullptr;

  // Only a "completed" body carries output and usage; any other status has an empty output list.
  // The error and incomplete-details members are inserted as raw text, so the script must hold
  // valid JSON there.
  std::string body_for(const std::string& id, const std::string& status) const {
    std::string out = "{\"id\":" + fake_json_quote(id) + ",\"object\":\"response\",\"created_at\":1800000000," +
                      "\"status\":" + fake_json_quote(status) + ",\"background\":true,\"model\":" +
                      fake_json_quote(script.model) + ",\"output\":[";
    if (status == "completed") {
      out += "{\"type\":\"reasoning\",\"id\":\"rs_1\",\"summary\":[]},{\"type\":\"message\",\"id\":\"msg_1\","
             "\"role\":\"assistant\",\"content\":[";
      if (script.refusal) out += "{\"type\":\"refusal\",\"refusal\":" + fake_json_quote(*script.refusal) + "},";
      out += "{\"type\":\"output_text\",\"annotations\":[],\"text\":" + fake_json_quote(script.output_text) + "}]}";
    }
    out += "],\"error\":" + script.error_json + ",\"incomplete_details\":" + script.incomplete_details_json;
    if (status == "completed") out += ",\"usage\":" + script.usage_json;
    return out + "}";
  }

  void record(const RecordedRequest& req) {
    log.push_back({req.method, req.path, req.header("authorization").value_or(""), req.body,
                   std::chrono::steady_clock::now()});
  }
};

namespace {

ScriptedAnswer ok(std::string body) {
  ScriptedAnswer answer;
  answer.body = std::move(body);
  return answer;
}

void install_fetch(const std::shared_ptr<FakeOpenAiResponses::State>& state, const std::string& id) {
  state->server->handle("GET", "/v1/responses/" + id, [state, id](const RecordedRequest& req) {
    std::lock_guard lock(state->mu);
    state->record(req);
    auto& script = state->script;
    // poll_fault_always wins over the queue of poll faults, and neither consumes a status or
    // advances the id's fetch count; the request is still logged.
    if (script.poll_fault_always) return *script.poll_fault_always;
    if (!script.poll_faults.empty()) {
      ScriptedAnswer fault = script.poll_faults.front();
      script.poll_faults.pop_front();
      return fault;
    }
    // Counts this id's answered fetches only, so each created response walks the status list from
    // its start.
    size_t& n = state->fetches[id];
    const auto& statuses = script.poll_statuses;
    // The n-th fetch takes status n, held at the last entry: with {"in_progress","completed"},
    // fetch 0 is in_progress and every later one completed; an empty list means completed at once.
    const std::string status = statuses.empty() ? "completed" : statuses[std::min(n, statuses.size() - 1)];
    ++n;
    return ok(state->body_for(id, status));
  });
}

}  // namespace

FakeOpenAiResponses::FakeOpenAiResponses(FakeProviderServer& server, FakeResponsesScript script)
    : state_(std::make_shared<State>()) {
  state_->script = std::move(script);
  state_->server = &server;
  auto state = state_;
  server.handle("POST", "/v1/responses", [state](const RecordedRequest& req) {
    std::string id;
    std::shared_ptr<AnswerGate> gate;
    {
      std::lock_guard lock(state->mu);
      gate = state->script.create_gate;
    }
    // The gate is taken under the lock but waited on outside it, so a held create blocks neither
    // set_script nor fetches.
    if (gate) gate->pass();
    {
      std::lock_guard lock(state->mu);
      state->record(req);
      // A create fault takes no id, so the next successful create still gets the next number.
      if (!state->script.create_faults.empty()) {
        ScriptedAnswer fault = state->script.create_faults.front();
        state->script.create_faults.pop_front();
        return fault;
      }
      char buf[32];
      // The first id is "resp_fake0001"; past 9999 the number simply widens.
      std::snprintf(buf, sizeof buf, "resp_fake%04zu", state->ids.size() + 1);
      id = buf;
      state->ids.push_back(id);
    }
    // The fetch route exists before the create answer is returned, so a client polling right after
    // the create finds it.
    install_fetch(state, id);
    std::lock_guard lock(state->mu);
    ScriptedAnswer created = ok(state->body_for(id, state->script.create_status));
    created.headers = state->script.create_headers;
    return created;
  });
}

void FakeOpenAiResponses::set_script(FakeResponsesScript script) {
  std::lock_guard lock(state_->mu);
  state_->script = std::move(script);
}

std::vector<FakeResponsesRequest> FakeOpenAiResponses::requests() const {
  std::lock_guard lock(state_->mu);
  return state_->log;
}

void FakeOpenAiResponses::clear_requests() {
  std::lock_guard lock(state_->mu);
  state_->log.clear();
}

std::vector<std::string> FakeOpenAiResponses::created_ids() const {
  std::lock_guard lock(state_->mu);
  return state_->ids;
}

std::string FakeOpenAiResponses::response_json(const std::string& id, const std::string& status,
                                               size_t total_bytes) const {
  std::lock_guard lock(state_->mu);
  std::string body = state_->body_for(id, status);
  const std::string head = ",\"padding\":\"";
  // A padded body drops its final brace and adds head, the padding and a quote and brace, so bare
  // plus the padding length is the total: body 100 bytes, head 12, bare 113, and total 120 adds 7
  // x's. A total at or below bare, including the default 0, returns the body unpadded.
  const size_t bare = body.size() + head.size() + 1;  // + closing quote
  if (total_bytes > bare) {
    body.pop_back();  // the closing brace
    body += head + std::string(total_bytes - bare, 'x') + "\"}";
  }
  return body;
}

void install_fake_openai_responses(FakeProviderServer& server, const std::string& arg) {
  FakeResponsesScript script;
  std::istringstream options(arg);
  std::string option;
  // Items without '=' and unknown names are skipped; a later item of the same name overrides an
  // earlier one.
  while (std::getline(options, option, ';')) {
    const auto eq = option.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = option.substr(0, eq), value = option.substr(eq + 1);
    if (name == "create") {
      script.create_status = value;
    } else if (name == "polls") {
      script.poll_statuses.clear();
      std::istringstream list(value);
      // "polls" replaces the default status list rather than extending it.
      for (std::string status; std::getline(list, status, ',');) script.poll_statuses.push_back(status);
    } else if (name == "plan") {
      std::ifstream file(value, std::ios::binary);
      // A file that cannot be opened leaves the output text empty.
      script.output_text.assign(std::istreambuf_iterator<char>(file), {});
    }
  }
  // Lives until the program ends, like the server it serves on.
  static std::vector<std::unique_ptr<FakeOpenAiResponses>> installed;
  installed.push_back(std::make_unique<FakeOpenAiResponses>(server, std::move(script)));
}

}  // namespace qv::testkit
