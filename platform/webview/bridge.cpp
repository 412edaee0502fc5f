// The toolkit-free half of the bridge: the injected script, the reply envelope, the origin test
// and the once-only responder.
#include <atomic>

#include "apps/desktop/core/fill.h"
#include "platform/webview/webview.h"

namespace qv::webview {

// Shared by every copy of a Responder, so whichever copy answers first wins, and the last copy to
// go away decides whether a fallback rejection is sent.
struct Responder::State {
  std::string command;
  Deliver deliver;
  std::atomic<bool> answered{false};

  void answer(bool ok, std::string text) {
    // exchange returns the previous flag, so only the first of several answers, even from
    // different threads, reaches deliver.
    if (answered.exchange(true)) return;
    deliver(ok, std::move(text));
  }
  ~State() {
    // Runs when the last Responder copy is destroyed; an unanswered command is rejected, for
    // example with Command save was not answered, so the caller is never left waiting.
    if (!answered.load()) deliver(false, qv::fill("Command {} was not answered", command));
  }
};

Responder::Responder(std::string command, Deliver deliver)
    : state_(std::make_shared<State>(std::move(command), std::move(deliver))) {}

void Responder::resolve(std::string reply_json) const { state_->answer(true, std::move(reply_json)); }
void Responder::reject(std::string text) const { state_->answer(false, std::move(text)); }
// Reads the shared flag, so it sees an answer given through any copy.
bool Responder::answered() const { return state_->answered.load(); }

namespace {

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20) {
      out += "\\u00";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xf]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
}

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Only ASCII letters are folded; every other byte must match exactly.
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string reply_envelope(bool ok, std::string_view text) {
  // A success text is spliced in as it is and must already be JSON, so {"a":1} gives
  // {"ok":{"a":1}}. A failure text is quoted as a string, so bad gives {"err":"bad"}.
  std::string out = ok ? "{\"ok\":" : "{\"err\":";
  if (ok) {
    out += text;
  } else {
    append_json_string(out, text);
  }
  out.push_back('}');
  return out;
}

std::string app_origin(std::string_view scheme, std::string_view host) {
  return std::string(scheme) + "://" + std::string(host);
}

bool is_app_uri(std::string_view uri, std::string_view scheme, std::string_view host) {
  // scheme "://" host, then the end or one of "/", "?", "#". No user info, no port.
  if (uri.size() < scheme.size() + 3 + host.size()) return false;
  // The length test before this keeps every substr below in range.
  if (!equals_ascii_nocase(uri.substr(0, scheme.size()), scheme)) return false;
  if (uri.substr(scheme.size(), 3) != "://") return false;
  std::string_view rest = uri.substr(scheme.size() + 3);
  if (!equals_ascii_nocase(rest.substr(0, host.size()), host)) return false;
  rest = rest.substr(host.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

// The handler name, token and bridge object name are placed into the script by replacing its @...@
// markers. The script sends ArrayBuffer or typed-array arguments as base64 in b and anything else
// as JSON text in a. unwrap turns the reply envelope back into a value, or throws its err.
std::string bridge_script(std::string_view bridge_object, std::string_view handler, std::string_view token) {
  // Runs before any page script, so the intrinsics it keeps are the original ones. The token
  // lives only in this closure: a message without it did not come through this object.
  std::string script = R"JS((function () {
  "use strict";
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers["@HANDLER@"];
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var fromCharCode = String.fromCharCode;
  var toBase64 = window.btoa.bind(window);
  var Bytes = Uint8Array;
  var isView = ArrayBuffer.isView;
  var reject = Promise.reject.bind(Promise);
  var token = "@TOKEN@";
  function bytesOf(value) {
    var view = null;
    if (value instanceof ArrayBuffer) view = new Bytes(value);
    else if (isView(value)) view = new Bytes(value.buffer, value.byteOffset, value.byteLength);
    if (view === null) return null;
    var text = "";
    for (var i = 0; i < view.length; i += 0x8000) {
      text += fromCharCode.apply(null, view.subarray(i, i + 0x8000));
    }
    return toBase64(text);
  }
  function unwrap(envelope) {
    var answer = parse(envelope);
    if (Object.prototype.hasOwnProperty.call(answer, "err")) throw answer.err;
    return answer.ok;
  }
  function invoke(name, args) {
    var message;
    try {
      if (args === undefined) args = {};
      var bytes = bytesOf(args);
      if (bytes !== null) {
        message = { t: token, n: String(name), b: bytes };
      } else {
        var json = stringify(args);
        message = { t: token, n: String(name), a: json === undefined ? "null" : json };
      }
    } catch (error) {
      return reject(String(error && error.message ? error.message : error));
    }
    return post(message).then(unwrap);
  }
  Object.defineProperty(window, "@OBJECT@", {
    value: Object.freeze({ invoke: invoke }),
    enumerable: false,
    configurable: false,
    writable: false
  });
})();
)JS";
  auto replace = [&script](std::string_view key, std::string_view value) {
    // The search resumes after the inserted value, so a value that itself contains the marker is
    // not replaced again.
    for (size_t at = script.find(key); at != std::string::npos; at = script.find(key, at + value.size())) {
      script.replace(at, key.size(), value);
    }
  };
  replace("@HANDLER@", handler);
  replace("@TOKEN@", token);
  replace("@OBJECT@", bridge_object);
  return script;
}

}  // namespace qv::webview
