/*
 * Plays the Runware task endpoint on a FakeProviderServer. Each POST takes a snapshot of the
 * current RunwareAnswer, makes a fresh image UUID and registers a GET route that serves that
 * task's image. It then builds the task's JSON answer from the request's taskUUID and the
 * snapshot's options. set_answer swaps the snapshot under the shared State's mutex, and the routes
 * hold State by shared_ptr, so they outlive the FakeRunware object.
 */
#include "tests/kit/fake_runware.h"

#include <mutex>
#include <random>

#include "tests/kit/test_images.h"

namespace qv::testkit {

namespace {

// Random lower-case hex in the 8-4-4-4-12 dashed layout, with the version digit set to 4 and the
// variant digit to 8–b as a random UUID has. The generator is static and shared by all callers,
// hence the mutex.
std::string fresh_uuid() {
  static std::mutex mu;
  static std::mt19937_64 rng{std::random_device{}()};
  std::lock_guard lock(mu);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) out += '-';
    unsigned v = rng() & 15;
    if (i == 12) v = 4;
    if (i == 16) v = 8 | (v & 3);
    out += kHex[v];
  }
  return out;
}

// The number after "\"key\":" in the task body, or `fallback`.
uint32_t number_member(const std::string& body, const std::string& key, uint32_t fallback) {
  const size_t at = body.find("\"" + key + "\":");
  if (at == std::string::npos) return fallback;
  try {
    // For key "width" and body {"width":512}, skipping the quote, key, quote and colon (key.size()
    // + 3 characters) leaves "512}", which stoul reads as 512; text stoul cannot read gives the
    // fallback.
    return static_cast<uint32_t>(std::stoul(body.substr(at + key.size() + 3)));
  } catch (...) {
    return fallback;
  }
}

// The raw text after "key":" up to the next quote, with no unescaping; empty when the key or the
// closing quote is missing.
std::string text_member(const std::string& body, const std::string& key) {
  const std::string marker = "\"" + key + "\":\"";
  const size_t at = body.find(marker);
  if (at == std::string::npos) return "";
  const size_t end = body.find('"', at + marker.size());
  return end == std::string::npos ? "" : body.substr(at + marker.size(), end - at - marker.size());
}

// Quotes s as a JSON string, escaping only quotes and backslashes.
std::string json_text(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

struct FakeRunware::State {
  std::mutex mu;
  RunwareAnswer answer;
};

FakeRunware::FakeRunware(FakeProviderServer& server) : state_(std::make_shared<State>()) {
  // The lambda owns a share of State and refers to server, so the route keeps working after this
  // object is gone for as long as the server lives.
  server.handle("POST", kTaskPath, [state = state_, &server](const RecordedRequest& request) {
    RunwareAnswer a;
    {
      std::lock_guard lock(state->mu);
      a = state->answer;
    }
    ScriptedAnswer out;
    out.status = a.task_status;
    // A failed task returns before any image route is registered, so nothing is served for it.
    if (a.task_status != 200) {
      out.body = R"({"errors":[{"code":"internalError","message":"scripted failure"}]})";
      return out;
    }
    const std::string image_uuid = fresh_uuid();
    const std::string image_path = "/image/ii/" + image_uuid + ".png";
    const std::string url = a.image_url ? *a.image_url : "https://" + kImageHost + image_path;
    const std::string image = a.image ? *a.image
                                      : make_png(number_member(request.body, "width", 1024),
                                                 number_member(request.body, "height", 1024));
    // Each task gets its own GET route at a fresh path, capturing the image and download settings
    // as they were at task time. A later set_answer therefore does not change an image already
    // announced. Calling handle here is possible because serve releases the server's lock before
    // it calls a handler.
    server.handle("GET", image_path, [image, status = a.download_status, announced = a.download_announced_length,
                                      gate = a.download_gate](const RecordedRequest&) {
      ScriptedAnswer served;
      served.status = status;
      served.content_type = "image/png";
      served.body = status == 200 ? image : "not found";
      // An announced length wins over a download gate. With a gate, a 1000-byte image sends 500
      // bytes, then passes the gate, then sends the rest.
      if (announced) {
        served.fault = Fault::announce_only;
        served.announced_length = *announced;
      } else if (gate) {
        served.fault = Fault::stall_mid_body;
        served.announced_length = image.size() / 2;
        served.hold_mid_body = [gate] { gate->pass(); };
      }
      return served;
    });
    std::string item = R"({"taskType":"imageInference","taskUUID":)" + json_text(text_member(request.body, "taskUUID"));
    if (a.image_uuid) item += R"(,"imageUUID":)" + json_text(image_uuid);
    item += R"(,"imageURL":)" + json_text(url);
    if (a.cost_json) item += R"(,"cost":)" + *a.cost_json;
    item += "}";
    out.body = "{";
    // A declined answer carries both the errors array and the data item.
    if (a.declined) out.body += R"("errors":[{"code":"invalidPositivePrompt","message":)" + json_text(*a.declined) + "}],";
    out.body += R"("data":[)" + (a.empty_data ? std::string() : item) + "]}";
    // task_body replaces all the built text, yet the image route above stays registered and the
    // padding below is still appended.
    if (a.task_body) out.body = *a.task_body;
    out.body.append(a.task_padding, ' ');
    // The gate is passed once the body is complete, before the answer goes back to the server.
    if (a.task_gate) a.task_gate->pass();
    return out;
  });
}

// Takes effect for task requests that arrive afterwards; image routes already registered keep
// their captured settings.
void FakeRunware::set_answer(RunwareAnswer answer) {
  std::lock_guard lock(state_->mu);
  state_->answer = std::move(answer);
}

void install_runware_fake(FakeProviderServer& server, const std::string&, const std::filesystem::path&) {
  // The fake goes out of scope at once; its routes stay on server through their own share of State
  // and answer with a default RunwareAnswer.
  FakeRunware fake(server);
}

}  // namespace qv::testkit
