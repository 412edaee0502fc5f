#pragma once
// A fake Runware API: POST /v1 answers one image-inference task with an image address on the fake
// image host (https://localhost/image/ii/{imageUUID}.png), and that address serves the image.
// Tests set other answers. Test support only.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tests/kit/answer_gate.h"
#include "tests/kit/fake_server.h"

namespace qv::testkit {

struct RunwareAnswer {
  int task_status = 200;
  std::optional<std::string> cost_json = std::string("0.0038");  // the JSON text of `cost`; none: no member
  bool image_uuid = true;                 // false: the data item has no imageUUID
  std::optional<std::string> declined;    // errors[0].message (the data item is sent as well)
  bool empty_data = false;                // "data":[]
  std::optional<std::string> image_url;   // another address instead of the served one
  std::optional<std::string> image;       // the bytes served; none: a PNG of the requested size
  int download_status = 200;
  std::optional<uint64_t> download_announced_length;  // a Content-Length other than the image's
  std::optional<std::string> task_body;  // sent instead of the task answer (the image is still served)
  size_t task_padding = 0;               // white space after a whole, usable task answer
  std::shared_ptr<AnswerGate> task_gate;  // each task answer waits here
  std::shared_ptr<AnswerGate> download_gate;  // each image download stalls here after its first half
};

class FakeRunware {
 public:
  inline static const std::string kTaskPath = "/v1";
  inline static const std::string kImageHost = "localhost";

  // Installs the routes on `server`; they keep working after this object is gone.
  explicit FakeRunware(FakeProviderServer& server);
  void set_answer(RunwareAnswer answer);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// qv-fake-providers --with runware
void install_runware_fake(FakeProviderServer& server, const std::string& arg, const std::filesystem::path& state_dir);

}  // namespace qv::testkit
