// qv-invoke COMMAND [ARGS_JSON] [--bytes] [--wait-background]
//
// A developer and test tool: builds the same application context as the studio, without a window,
// sends one page call through the real dispatcher and bodies, waits for the answer and prints one
// line, "RESOLVE <reply JSON>" or "REJECT <rejection text>" (exit status 0 either way; 2 for
// misuse). ARGS_JSON defaults to {}; --bytes sends ARGS_JSON (or nothing) as a raw-bytes payload.
// Uses the studio's application data directory, so XDG_DATA_HOME points it elsewhere.
// --wait-background: after the line, stays until every cloud conductor of this process has ended
// (so one call carries a cloud job to its end; killing it is a crash of the studio).
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/desktop/app/context.h"
#include "apps/desktop/bridge/dispatcher.h"
#include "apps/desktop/json/json.h"
#include "apps/desktop/runpod/conductor.h"

namespace {

constexpr std::string_view kUsage = "usage: qv-invoke COMMAND [ARGS_JSON] [--bytes] [--wait-background]\n";

int misuse(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fflush(stderr);
  return 2;
}

struct Answer {
  qv::bridge::AnswerKind kind;
  std::string text;
};

}  // namespace

int main(int argc, char** argv) {
  bool bytes = false;
  bool wait_background = false;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--bytes") {
      bytes = true;
    } else if (arg == "--wait-background") {
      wait_background = true;
    } else {
      positional.emplace_back(arg);
    }
  }
  if (positional.empty() || positional.size() > 2) return misuse(kUsage);
  std::string name = std::move(positional[0]);
  std::optional<std::string> args_text;
  if (positional.size() == 2) args_text = std::move(positional[1]);

  qv::bridge::Payload payload;
  if (bytes) {
    payload = qv::bridge::RawBytes{args_text.value_or("")};
  } else {
    const std::string text = args_text.value_or("{}");
    qv::json::ReadResult<qv::json::Value> parsed = qv::json::read_from_json_text<qv::json::Value>(text);
    if (!parsed) return misuse("qv-invoke: arguments are not JSON: " + parsed.error().text() + "\n");
    payload = std::move(*parsed);
  }

  qv::bridge::CommandBodies bodies = qv::app::build_command_bodies();

  auto promise = std::make_shared<std::promise<Answer>>();
  std::future<Answer> answered = promise->get_future();
  qv::bridge::Resolver resolver([promise](qv::bridge::AnswerKind kind, std::string text) {
    promise->set_value(Answer{kind, std::move(text)});
  });
  qv::bridge::handle_page_call(bodies, qv::bridge::PageCall{std::move(name), std::move(payload),
                                                            qv::bridge::AppHandle(), std::move(resolver)});
  Answer answer = answered.get();

  std::string line = answer.kind == qv::bridge::AnswerKind::reply ? "RESOLVE " : "REJECT ";
  line += answer.text;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  std::fflush(stderr);
  if (wait_background) qv::runpod::wait_for_cloud_conductors();
  // Worker threads of the runtime may still be parked; end without running static destructors
  // under their feet.
  std::_Exit(0);
}
