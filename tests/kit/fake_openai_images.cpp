/*
 * Serves a scripted answer on the image-generation route through a State shared between the
 * handler and set_answer and guarded by its mutex. Each POST copies the current answer, waits at
 * its gate if one is set, and replies with a scripted error body or with a JSON data list of
 * identical base64 items. The image comes from the scripted b64 text, from scripted bytes encoded
 * here, or from a PNG sized by the request's "size" member. The handler keeps the State alive, so
 * the route outlives the FakeOpenAIImages object.
 */
#include "tests/kit/fake_openai_images.h"

#include <mutex>

#include "tests/kit/test_images.h"

namespace qv::testkit {

namespace {

// Standard base64 with "=" padding, turning each three input bytes into four characters; empty
// input gives an empty string.
std::string base64(const std::string& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  // One byte left over gives two characters and "==", two give three and "=": "ab" is 0x616200,
  // whose sextets 24, 22, 8 give "YWI=".
  if (i + 1 == bytes.size()) {
    const uint32_t v = uint8_t(bytes[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// "1536x1024" from the body's "size" member; 1024 × 1024 when it cannot be read.
std::pair<uint32_t, uint32_t> requested_size(const std::string& body) {
  const std::string marker = "\"size\":\"";
  const size_t at = body.find(marker);
  if (at == std::string::npos) return {1024, 1024};
  const size_t start = at + marker.size();
  const size_t x = body.find('x', start);
  const size_t end = body.find('"', start);
  // x > end means the 'x' found lies past the closing quote, as with a value like "auto", so the
  // default is used; a non-numeric part makes stoul throw and also falls back.
  if (x == std::string::npos || end == std::string::npos || x > end) return {1024, 1024};
  try {
    return {static_cast<uint32_t>(std::stoul(body.substr(start, x - start))),
            static_cast<uint32_t>(std::stoul(body.substr(x + 1, end - x - 1)))};
  } catch (...) {
    return {1024, 1024};
  }
}

}  // namespace

struct FakeOpenAIImages::State {
  std::mutex mu;
  OpenAIImagesAnswer answer;
};

FakeOpenAIImages::FakeOpenAIImages(FakeProviderServer& server) : state_(std::make_shared<State>()) {
  server.handle("POST", kPath, [state = state_](const RecordedRequest& request) {
    OpenAIImagesAnswer a;
    {
      std::lock_guard lock(state->mu);
      // The answer is copied and the lock released before the gate, so a request held at the gate
      // never blocks set_answer or other requests.
      a = state->answer;
    }
    if (a.gate) a.gate->pass();
    ScriptedAnswer out;
    out.status = a.status;
    if (a.request_id) out.headers.emplace_back("x-request-id", *a.request_id);
    if (a.status != 200) {
      out.body = R"({"error":{"message":"scripted failure","type":"server_error"}})";
      return out;
    }
    // Precedence: scripted b64 text verbatim, else scripted bytes encoded, else a PNG of the
    // requested size; the PNG lambda runs only in that last case.
    std::string b64 = a.b64_json ? *a.b64_json : base64(a.image ? *a.image : [&] {
      const auto [w, h] = requested_size(request.body);
      return make_png(w, h);
    }());
    out.body = R"({"created":1800000000,"data":[)";
    // items = 0 gives an empty data array; items = 3 gives three identical objects separated by
    // commas.
    for (int i = 0; i < a.items; ++i) out.body += (i ? "," : "") + std::string(R"({"b64_json":")") + b64 + "\"}";
    out.body += R"(],"usage":{"total_tokens":0}})";
    if (a.announced_length) {
      out.fault = Fault::announce_only;
      out.announced_length = *a.announced_length;
    }
    return out;
  });
}

void FakeOpenAIImages::set_answer(OpenAIImagesAnswer answer) {
  std::lock_guard lock(state_->mu);
  state_->answer = std::move(answer);
}

// The local fake is destroyed at return, but the route keeps its State, so the default answer is
// served from then on.
void install_openai_images_fake(FakeProviderServer& server, const std::string&, const std::filesystem::path&) {
  FakeOpenAIImages fake(server);
}

}  // namespace qv::testkit
