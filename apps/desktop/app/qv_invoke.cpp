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

// Length of the well-formed UTF-8 sequence at `i`, or 0.
size_t utf8_sequence(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  size_t n = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  if (c == 0xE0 && b(i + 1) < 0xA0) return 0;   // overlong
  if (c == 0xED && b(i + 1) > 0x9F) return 0;   // surrogate
  if (c == 0xF0 && b(i + 1) < 0x90) return 0;   // overlong
  if (c == 0xF4 && b(i + 1) > 0x8F) return 0;   // beyond U+10FFFF
  return n;
}

// The answer on one line whatever it holds: control characters and bytes that are not UTF-8 are
// shown escaped ("\n", "\x00", "\xff"); every other text is left as it is.
std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t n = utf8_sequence(text, i);
    if (n > 1 || (n == 1 && c >= 0x20 && c != 0x7F)) {
      out.append(text.substr(i, n));
      i += n;
      continue;
    }
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      }
    }
    ++i;
  }
  return out;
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
  line += one_line(answer.text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  std::fflush(stderr);
  if (wait_background) qv::runpod::wait_for_cloud_conductors();
  // Worker threads of the runtime may still be parked; end without running static destructors
  // under their feet.
  std::_Exit(0);
}
