// The window on Linux: GTK 3 with one WebKitGTK 4.1 web view.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <exception>
#include <cstdlib>

#include "apps/desktop/core/base64.h"
#include "apps/desktop/core/crypto.h"
#include "apps/desktop/core/fill.h"
#include "platform/webview/gtk_window.h"
#include "platform/webview/webview.h"

namespace qv::webview {
namespace {

// Must match the name the bridge script posts to, the signal detail connected in run and the
// handler registered there. kBridgeObject is the window property the script defines.
constexpr const char* kHandlerName = "quorvane";
constexpr const char* kBridgeObject = "__QUORVANE_BRIDGE__";

// Everything the one window needs, owned by run for the length of its event loop. The GTK and
// WebKit callbacks below reach it through g_shell.
struct Shell {
  ShellOptions options;
  std::string origin;
  // Hex text of 24 random bytes, made for each run. The bridge script embeds it, and every page
  // message must echo it back.
  std::string token;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  WebKitWebView* view = nullptr;
  GtkWidget* window = nullptr;
  // Keeps on_ready to a single call.
  bool ready = false;
};

// Set only while run is active. The callbacks dereference it, so they must not fire outside run.
Shell* g_shell = nullptr;
// Atomic because request_exit may store to it from any thread while run reads it after the loop
// ends.
std::atomic<int> g_exit_code{0};

// One pending answer to the page: the WebKit reply and the script context to build it in.
struct Delivery {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::string envelope;
};

// Builds the page's answer as a JavaScript string in the calling page's context and hands it to
// WebKit. The Delivery itself is freed afterwards by free_delivery.
gboolean deliver_on_main(gpointer data) {
  auto* d = static_cast<Delivery*>(data);
  GBytes* bytes = g_bytes_new(d->envelope.data(), d->envelope.size());
  JSCValue* value = jsc_value_new_string_from_bytes(d->context, bytes);
  webkit_script_message_reply_return_value(d->reply, value);
  g_object_unref(value);
  g_bytes_unref(bytes);
  return G_SOURCE_REMOVE;
}

// Destroy notify for the main-loop call. It drops the reply and context references taken in
// make_deliver and deletes the Delivery, all on the main thread.
void free_delivery(gpointer data) {
  auto* d = static_cast<Delivery*>(data);
  webkit_script_message_reply_unref(d->reply);
  g_object_unref(d->context);
  delete d;
}

// Holds the reply until the responder answers, then answers on the main thread. The references
// travel with the one delivery, so they are only ever released on the main thread.
Responder::Deliver make_deliver(WebKitScriptMessageReply* reply, JSCContext* context) {
  // References are taken here so the reply and context stay alive after on_script_message returns,
  // until the answer is delivered.
  auto pending = std::make_shared<std::atomic<Delivery*>>(
      new Delivery{webkit_script_message_reply_ref(reply), static_cast<JSCContext*>(g_object_ref(context)), {}});
  return [pending](bool ok, std::string text) {
    // exchange hands the Delivery to exactly one caller. The first answer wins, and later calls
    // from any thread find nullptr and return.
    Delivery* d = pending->exchange(nullptr);
    if (d == nullptr) return;
    d->envelope = reply_envelope(ok, text);
    // With the default context, this runs deliver_on_main at once when already on the main thread
    // and otherwise queues it there. free_delivery follows it either way.
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, deliver_on_main, d, free_delivery);
  };
}

// Yields nullopt when the property is missing or is not a string, so a numeric token or name
// counts as absent. The looked-up value is unreffed whenever the lookup returned one.
std::optional<std::string> string_property(JSCValue* object, const char* name) {
  JSCValue* v = jsc_value_object_get_property(object, name);
  std::optional<std::string> out;
  if (v != nullptr && jsc_value_is_string(v)) {
    char* s = jsc_value_to_string(v);
    out = std::string(s);
    g_free(s);
  }
  if (v != nullptr) g_object_unref(v);
  return out;
}

// Checks the length first, then compares every byte and ORs the differences together, so the time
// spent does not depend on where the first mismatch lies. For example, "ab" against "ac" differs
// only at index 1, yet the loop still visits both bytes.
bool tokens_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Expects an object with t (token) and n (name), plus either b (base64 bytes) or a (JSON text).
// Returning TRUE tells WebKit the reply is handled here, either by an error message now or later
// through the Responder.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer) {
  Shell& shell = *g_shell;
  // Only the main frame of the application's own page holds the token; the page on display must
  // still be ours when the message arrives.
  const char* current = shell.view ? webkit_web_view_get_uri(shell.view) : nullptr;
  // The displayed URI is read when the message arrives, so the message is refused if the view has
  // since moved off the application's origin.
  bool from_app = current != nullptr && is_app_uri(current, shell.options.scheme, shell.options.host);
  std::optional<std::string> token = jsc_value_is_object(value) ? string_property(value, "t") : std::nullopt;
  std::optional<std::string> name = jsc_value_is_object(value) ? string_property(value, "n") : std::nullopt;
  // All four checks answer with the same message and never reach on_call.
  if (!from_app || !token || !tokens_equal(*token, shell.token) || !name) {
    webkit_script_message_reply_return_error_message(reply, "message refused: not sent by the application's page");
    return TRUE;
  }
  // The Responder exists before the payload is decoded, so a bad payload is rejected through the
  // same once-only path as every other answer.
  PageCall call{*name, "", std::nullopt, shell.options.window.label, shell.origin,
                Responder(*name, make_deliver(reply, jsc_value_get_context(value)))};
  // b takes precedence over a. With neither, the arguments are the empty object "{}".
  if (auto bytes64 = string_property(value, "b")) {
    auto bytes = base64_decode(*bytes64);
    if (!bytes) {
      // Returns after rejecting, so on_call never sees the call, and the last Responder copy is
      // dropped already answered.
      call.responder.reject(qv::fill("Command {} sent a bytes payload that is not base64", *name));
      return TRUE;
    }
    call.bytes = std::move(*bytes);
  } else if (auto args = string_property(value, "a")) {
    call.args_json = std::move(*args);
  } else {
    call.args_json = "{}";
  }
  // An exception must not unwind through the toolkit: the call is answered instead.
  Responder responder = call.responder;
  try {
    shell.options.on_call(std::move(call));
  } catch (const std::exception& e) {
    responder.reject(qv::fill("Command {} failed unexpectedly: {}", *name, e.what()));
  } catch (...) {
    responder.reject(qv::fill("Command {} failed unexpectedly", *name));
  }
  return TRUE;
}

// Requests for another host on the scheme fail with not-found before serve is called. serve
// receives only the path, with an empty path turned into "/".
void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  Shell& shell = *g_shell;
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (uri == nullptr || !is_app_uri(uri, shell.options.scheme, shell.options.host)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such host");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  Response response = shell.options.serve(path != nullptr && *path != '\0' ? path : "/");

  GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The body length is known in advance, so it is given as the stream size.
  WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
  webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), nullptr);
  webkit_uri_scheme_response_set_content_type(answer, response.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Content-Type goes both to the response and into the header set, which then receives every
  // extra header in order. Repeated names are appended, not replaced.
  soup_message_headers_append(headers, "Content-Type", response.content_type.c_str());
  for (const auto& [key, val] : response.headers) soup_message_headers_append(headers, key.c_str(), val.c_str());
  webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Only the studio's own pages: anything else (about:blank included) would leave a window in which
// every command is refused. The pages use no frames, so one rule serves every frame.
bool navigation_allowed(const char* uri) {
  if (uri == nullptr) return false;
  return is_app_uri(uri, g_shell->options.scheme, g_shell->options.host);
}

// The page context menu offers navigation (Back, Forward, Stop, Reload) that has no place in the
// studio: none outside text fields, and in a text field only its editing items (cut, copy, paste).
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
  // Returning TRUE suppresses the menu, so outside editable content no menu opens at all.
  if (!webkit_hit_test_result_context_is_editable(hit)) return TRUE;
  // Iterates over a copy of the item list because removing items changes the menu's own list.
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* it = items; it != nullptr; it = it->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(it->data);
    switch (webkit_context_menu_item_get_stock_action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
      case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
      case WEBKIT_CONTEXT_MENU_ACTION_STOP:
      case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
      case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
        webkit_context_menu_remove(menu, item);
        break;
      default:
        break;
    }
  }
  g_list_free(items);
  // A menu left with no items is suppressed instead of being shown empty.
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    // Only navigations to the application's origin go ahead. Others are ignored, leaving the
    // current page shown.
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      WebKitURIRequest* request = webkit_navigation_action_get_request(action);
      if (navigation_allowed(webkit_uri_request_get_uri(request))) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    // New-window requests are always refused, and the view's settings also keep scripts from
    // opening windows on their own.
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    // Returning FALSE leaves every other kind of decision to WebKit's default handling.
    default:
      return FALSE;
  }
}

// The view asks to close (window.close(), or the automation session ends): close the window.
void on_view_close(WebKitWebView*, gpointer) {
  // Destroying the window triggers on_window_destroy, which ends the loop.
  if (g_shell->window != nullptr) gtk_widget_destroy(g_shell->window);
}

// Clears both pointers so run and main_window see the window as gone, then ends gtk_main. The exit
// code stays whatever request_exit stored, or 0 if it was never called.
void on_window_destroy(GtkWidget*, gpointer) {
  g_shell->window = nullptr;
  g_shell->view = nullptr;
  gtk_main_quit();
}

// A 32 x 32 window icon drawn here: a lime disc with an ink ring on a clear ground.
GdkPixbuf* make_icon() {
  // Tests each pixel's center against the squared radius. For pixel (16,16), dx = dy = 0.5 and r =
  // 0.5, which lies inside the disc (r ≤ 156.25). For pixel (0,16), dx = -15.5, dy = 0.5 and r =
  // 240.5, just outside the ring's 240.25, so it stays clear.
  constexpr int kSize = 32;
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, kSize, kSize);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const double dx = x + 0.5 - kSize / 2.0, dy = y + 0.5 - kSize / 2.0;
      const double r = dx * dx + dy * dy;
      // Four bytes per pixel because the pixbuf has alpha. Rows are addressed through rowstride,
      // which may exceed 4 × 32.
      guchar* p = pixels + y * stride + x * 4;
      if (r <= 12.5 * 12.5) {  // lime #c9ff36
        p[0] = 0xc9, p[1] = 0xff, p[2] = 0x36, p[3] = 0xff;
      } else if (r <= 15.5 * 15.5) {  // ink #171811
        p[0] = 0x17, p[1] = 0x18, p[2] = 0x11, p[3] = 0xff;
      } else {
        p[0] = p[1] = p[2] = p[3] = 0;
      }
    }
  }
  return pixbuf;
}

// Called from the first idle and from an automation session's create-web-view, in either order.
// The second call returns early, so there is only one window and one view.
void create_window() {
  Shell& shell = *g_shell;
  if (shell.window != nullptr) return;
  const WindowSpec& spec = shell.options.window;

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  // Scripts cannot open windows on their own, and file URLs get no extra access.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);

  // The view shares the context, which holds the application scheme and data folders, and the
  // content manager that injects the bridge script. The automation flag is a construction
  // property, so it is set here.
  shell.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.context, "user-content-manager",
                                            shell.content, "settings", settings, "is-controlled-by-automation",
                                            shell.options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_signal_connect(shell.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(shell.view, "close", G_CALLBACK(on_view_close), nullptr);
  g_signal_connect(shell.view, "context-menu", G_CALLBACK(on_context_menu), nullptr);

  shell.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(shell.window);
  gtk_window_set_title(window, spec.title.c_str());
  gtk_window_set_default_size(window, spec.width, spec.height);
  GdkGeometry hints{};
  hints.min_width = spec.min_width;
  hints.min_height = spec.min_height;
  // Only GDK_HINT_MIN_SIZE is passed, so the other hint fields are ignored.
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window, spec.resizable ? TRUE : FALSE);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  GdkPixbuf* icon = make_icon();
  gtk_window_set_icon(window, icon);
  g_object_unref(icon);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(shell.view));
  g_signal_connect(shell.window, "destroy", G_CALLBACK(on_window_destroy), nullptr);

  std::string page = spec.page;
  // One leading slash is dropped, so "/index.html" and "index.html" both load origin +
  // "/index.html". An empty page loads the origin's root.
  if (!page.empty() && page.front() == '/') page.erase(0, 1);
  webkit_web_view_load_uri(shell.view, (shell.origin + "/" + page).c_str());
  gtk_widget_show_all(shell.window);
  gtk_window_present(window);
}

// Runs once inside the event loop, so the window is created with the loop already running.
// on_ready follows once the window exists.
gboolean on_first_idle(gpointer) {
  create_window();
  if (!g_shell->ready) {
    g_shell->ready = true;
    if (g_shell->options.on_ready) g_shell->options.on_ready();
  }
  return G_SOURCE_REMOVE;
}

// A WebDriver session asks for a view and gets the one window's view, created on demand.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) {
  create_window();
  return g_shell->view;
}

// Names the application in the session after the window title and answers the session's view
// requests.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, g_shell->options.window.title.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
}

// Quits gtk_main from the main thread.
gboolean quit_on_main(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

namespace detail {
// Null before the first window exists and after it is destroyed, so dialogs then open without a
// parent.
GtkWindow* main_window() { return g_shell && g_shell->window ? GTK_WINDOW(g_shell->window) : nullptr; }
}  // namespace detail

Result<void> init_toolkit() {
  // On success nothing else runs. Otherwise the message distinguishes having no display variable
  // at all from having one that could not be opened, naming DISPLAY before WAYLAND_DISPLAY.
  if (gtk_init_check(nullptr, nullptr)) return {};
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((display == nullptr || *display == '\0') && (wayland == nullptr || *wayland == '\0')) {
    return fail("failed to initialize GTK: no display (DISPLAY and WAYLAND_DISPLAY are not set)");
  }
  return fail(qv::fill("failed to initialize GTK: cannot open display {}",
                       display != nullptr && *display != '\0' ? display : wayland));
}

Result<int> run(ShellOptions options) {
  // Only one window at a time: g_shell marks a run in progress.
  if (g_shell != nullptr) return fail("the window is already running");
  uint8_t secret[24];
  // A failure to get random bytes returns before any folder is created.
  QV_TRY_VOID(random_bytes(secret), "create the bridge token");

  std::error_code ec;
  // Folders that already exist are accepted. Errors return before any global state is set.
  std::filesystem::create_directories(options.data_dir, ec);
  if (ec) return fail(qv::fill("create the web view data folder {}: {}", options.data_dir.string(), ec.message()));
  std::filesystem::create_directories(options.cache_dir, ec);
  if (ec) return fail(qv::fill("create the web view cache folder {}: {}", options.cache_dir.string(), ec.message()));

  auto shell = std::make_unique<Shell>();
  shell->options = std::move(options);
  shell->origin = app_origin(shell->options.scheme, shell->options.host);
  shell->token = to_hex(secret);
  // Set before any callback can fire, and cleared on every return path below before shell is
  // freed.
  g_shell = shell.get();

  // The pages are plain documents: painting them on the CPU is fast enough and works on every
  // machine, including those whose only OpenGL is a software one, where GPU painting leaves the
  // page blank. The web processes inherit the choice; a value set by the user wins.
  setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);

  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", shell->options.data_dir.c_str(), "base-cache-directory",
      shell->options.cache_dir.c_str(), nullptr);
  shell->context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // Caching is tuned for local documents, and the scheme handler serves every request on the
  // application scheme. Marking the scheme secure gives its pages a secure context.
  webkit_web_context_set_cache_model(shell->context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(shell->context, shell->options.scheme.c_str(), on_scheme_request, nullptr,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(shell->context);
  webkit_security_manager_register_uri_scheme_as_secure(security, shell->options.scheme.c_str());
  // Automation is allowed only when the options ask for it.
  if (shell->options.automation) {
    webkit_web_context_set_automation_allowed(shell->context, TRUE);
    g_signal_connect(shell->context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }

  shell->content = webkit_user_content_manager_new();
  std::string script = bridge_script(kBridgeObject, kHandlerName, shell->token);
  // Injected into the top frame only, at document start, so the bridge object exists before page
  // scripts run and subframes never hold the token.
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(shell->content, user_script);
  webkit_user_script_unref(user_script);
  // Connected before the handler is registered, and the signal detail limits it to this one
  // handler name.
  g_signal_connect(shell->content, ("script-message-with-reply-received::" + std::string(kHandlerName)).c_str(),
                   G_CALLBACK(on_script_message), nullptr);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(shell->content, kHandlerName,
                                                                               nullptr)) {
    // On failure the references taken so far are dropped and g_shell is reset, so a later run can
    // start.
    g_object_unref(shell->content);
    g_object_unref(shell->context);
    g_shell = nullptr;
    return fail("register the page message handler");
  }

  // Window creation is deferred to the first idle, so it happens inside the running loop.
  g_idle_add(on_first_idle, nullptr);
  gtk_main();

  // Destroys the window if request_exit ended the loop while it was still open. If the window was
  // closed instead, on_window_destroy has already cleared the pointer.
  if (shell->window != nullptr) gtk_widget_destroy(shell->window);
  g_object_unref(shell->content);
  g_object_unref(shell->context);
  g_shell = nullptr;
  // The code stored by request_exit, or 0 if it was never called.
  return g_exit_code.load();
}

void request_exit(int code) {
  // Stored before the quit is queued, so run reads the new code once the loop ends. A call on the
  // main thread quits right away, and a call from any other thread is queued to it.
  g_exit_code.store(code);
  g_main_context_invoke(nullptr, quit_on_main, nullptr);
}

}  // namespace qv::webview
