#include "apps/desktop/shell/startup.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "apps/desktop/app/context.h"
#include "apps/desktop/bridge/dispatcher.h"
#include "apps/desktop/core/app_paths.h"
#include "apps/desktop/core/files.h"
#include "apps/desktop/core/fill.h"
#include "apps/desktop/shell/assets.h"
#include "apps/desktop/shell/config.h"
#include "apps/desktop/shell/page_calls.h"
#include "apps/desktop/shell/page_hosting.h"
#include "apps/desktop/shell/window_dialogs.h"
#include "platform/webview/webview.h"

namespace qv::shell {
namespace {

// The web view's cache lives with the user's other caches ($XDG_CACHE_HOME, else ~/.cache), where
// cleaning tools expect it, not among the creator's data.
std::filesystem::path webview_cache_dir(const std::filesystem::path& data_dir) {
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/')
    return std::filesystem::path(xdg) / std::string(kAppIdentifier) / "webview";
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
    return std::filesystem::path(home) / ".cache" / std::string(kAppIdentifier) / "webview";
  return data_dir / "webview-cache";
}

constexpr size_t kStartupStackBytes = 8 * 1024 * 1024;  // 8,388,608
constexpr const char* kContextFailedLine = "building the generated application context failed during creation";

// Everything the window needs, built on the start-up thread: the configuration with the embedded
// pages and the command bodies of every subsystem.
struct StudioContext {
  ApplicationContext app;
  bridge::CommandBodies bodies;
};

StudioContext context_thread_body(const AssetTable& assets) {
#ifdef QUORVANE_TEST_HOOKS
  // Test seam: a context build that fails, to show that the start-up stops before any window.
  if (std::getenv("QV_TEST_FAIL_CONTEXT") != nullptr) throw std::runtime_error("context build failed on request");
#endif
  return StudioContext{build_application_context(assets), app::build_command_bodies()};
}

struct StartupJob {
  const AssetTable* assets = nullptr;
  std::optional<StudioContext> context;
};

void* startup_thread_main(void* data) {
  auto* job = static_cast<StartupJob*>(data);
  pthread_setname_np(pthread_self(), "qv-startup");
  try {
    job->context.emplace(context_thread_body(*job->assets));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "start-up thread failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "start-up thread failed: unknown exception\n");
  }
  return nullptr;
}

// Running tasks and blocking jobs are not waited for: the process ends here.
[[noreturn]] void exit_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

[[noreturn]] void fail_startup(const std::string& report) {
  std::fprintf(stderr, "%s\n", report.c_str());
  exit_process(kStartupFailureExit);
}

std::string shell_error(const std::string& cause) { return "error while running Quorvane Studio: " + cause; }

}  // namespace

void run(const RunOptions& options) {
  // The shell's parts: its dialog service, the set-up hook and the command handler (installed
  // below once the context they work on exists).
  std::unique_ptr<DialogService> dialogs = window_dialogs();

  StartupJob job;
  job.assets = &embedded_assets();
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kStartupStackBytes);
  pthread_t thread;
  const int created = pthread_create(&thread, &attributes, startup_thread_main, &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) {
    fail_startup(qv::fill("failed to spawn the start-up thread with an 8 MiB stack: {}", errno_text(created)));
  }
  pthread_join(thread, nullptr);
  if (!job.context) fail_startup(kContextFailedLine);
  StudioContext& context = *job.context;  // lives until the process ends: run never returns
  const bridge::CommandHandler handler = bridge::make_command_handler(context.bodies);

  if (auto started = webview::init_toolkit(); !started) fail_startup(shell_error(started.error().text()));
  auto data_dir = qv::app_data_dir();
  if (!data_dir) fail_startup(shell_error("locate the application data directory: " + data_dir.error().text()));

  webview::ShellOptions shell;
  shell.scheme = std::string(kScheme);
  shell.host = std::string(kHost);
  shell.window = context.app.window;
  shell.data_dir = *data_dir / "webview";
  shell.cache_dir = webview_cache_dir(*data_dir);
  shell.automation = options.automation;
  shell.serve = [&context](std::string_view path) { return serve_embedded_asset(context.app, path); };
  shell.on_call = [&context, &dialogs, handler](webview::PageCall call) {
    route_page_call(context.app, *dialogs, handler, std::move(call));
  };
  shell.on_ready = [&context] { setup_hook(bridge::AppHandle{}, context.bodies.cloud); };

  auto code = webview::run(std::move(shell));
  if (!code) fail_startup(shell_error(code.error().text()));
  exit_process(*code);
}

}  // namespace qv::shell
