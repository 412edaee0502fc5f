#pragma once
// A fake OpenAI Images API: POST /v1/images/generations answers one PNG of the requested size as
// base64, with an x-request-id, unless a test sets another answer. Test support only.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tests/kit/answer_gate.h"
#include "tests/kit/fake_server.h"

namespace qv::testkit {

struct OpenAIImagesAnswer {
  int status = 200;
  std::optional<std::string> request_id = std::string("req_fake_images_1");  // none: no header
  std::optional<std::string> image;      // decoded image bytes; none: a PNG of the requested size
  std::optional<std::string> b64_json;   // the text sent as b64_json, as given
  int items = 1;                         // how many data items carry the image
  std::optional<uint64_t> announced_length;  // a Content-Length other than the body's
  std::shared_ptr<AnswerGate> gate;          // each answer waits here
};

class FakeOpenAIImages {
 public:
  inline static const std::string kPath = "/v1/images/generations";

  // Installs the route on `server`; the route keeps working after this object is gone.
  explicit FakeOpenAIImages(FakeProviderServer& server);
  void set_answer(OpenAIImagesAnswer answer);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// qv-fake-providers --with openai-images
void install_openai_images_fake(FakeProviderServer& server, const std::string& arg,
                                const std::filesystem::path& state_dir);

}  // namespace qv::testkit
