#pragma once
// The window and its web view: one window, an application protocol that serves the embedded pages,
// and a message bridge that carries page calls to the program and their answers back.
// Product code talks to this interface only; webview_gtk.cpp implements it with GTK 3 and
// WebKitGTK 4.1. Every callback given here runs on the main thread (the event loop's thread).
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/desktop/core/error.h"

namespace qv::webview {

// The answer channel of one page call. Copies share one call: the first answer wins and later
// ones are ignored. Safe to answer from any thread; the page receives the answer on the main
// thread. A call whose every copy is dropped unanswered is rejected, so no page waits forever.
class Responder {
 public:
  // Delivers (true, reply JSON text) or (false, rejection text); called at most once.
  using Deliver = std::function<void(bool ok, std::string text)>;
  Responder(std::string command, Deliver deliver);

  void resolve(std::string reply_json) const;  // the reply, as compact JSON text
  void reject(std::string text) const;         // the rejection, as plain text
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// One page call as the window received it. The page's main frame on the application's own origin
// is the only sender the window accepts.
struct PageCall {
  std::string name;
  // The arguments as JSON text, or, when the page sent raw bytes, the bytes.
  std::string args_json;
  std::optional<std::string> bytes;
  std::string window_label;  // the calling window ("main")
  std::string origin;        // the calling page's origin ("quorvane://localhost")
  Responder responder;
};

// One answer of the application protocol.
struct Response {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

struct WindowSpec {
  std::string label;  // "main"
  std::string title;
  std::string page;   // path on the application's origin, e.g. "index.html"
  int width = 0;      // initial inner size, logical pixels
  int height = 0;
  int min_width = 0;  // minimum inner size
  int min_height = 0;
  bool resizable = true;
};

struct ShellOptions {
  std::string scheme;  // the application protocol, e.g. "quorvane"
  std::string host;    // its one host, e.g. "localhost"; the origin is scheme://host
  WindowSpec window;
  std::function<Response(std::string_view path)> serve;  // answers the window's requests
  std::function<void(PageCall)> on_call;                // every accepted page call
  std::function<void()> on_ready;                       // once, after the window exists
  std::filesystem::path data_dir;   // persistent web view data (local storage)
  std::filesystem::path cache_dir;  // web view caches
  bool automation = false;          // let a WebDriver session control the window
};

// Starts the toolkit. Fails when no display can be opened.
Result<void> init_toolkit();

// Creates the window, runs the event loop until it ends and returns the loop's exit code
// (0 when the window is closed). init_toolkit() must have succeeded.
Result<int> run(ShellOptions options);

// Ends the event loop with `code`. Safe from any thread.
void request_exit(int code);

// The origin of the application protocol ("quorvane://localhost").
std::string app_origin(std::string_view scheme, std::string_view host);

// True when `uri` is on the origin scheme://host (any path, query or fragment).
bool is_app_uri(std::string_view uri, std::string_view scheme, std::string_view host);

// The script placed into the main frame before any page script: it defines the page's bridge
// object `bridge_object`, which posts to the message handler `handler` with the secret `token`.
std::string bridge_script(std::string_view bridge_object, std::string_view handler, std::string_view token);

// The reply envelope the bridge script unwraps: {"ok":<reply>} or {"err":"<text>"}.
std::string reply_envelope(bool ok, std::string_view text);

}  // namespace qv::webview
