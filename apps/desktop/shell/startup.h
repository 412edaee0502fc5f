#pragma once
// The program's start-up: builds the application context on a start-up thread with an 8 MiB
// stack, opens the window and hands the process to the window's event loop. Every start-up failure
// ends the process with exit code 101.
#include <memory>

#include "apps/desktop/bridge/app_handle.h"
#include "apps/desktop/bridge/bodies.h"

namespace qv::shell {

inline constexpr int kStartupFailureExit = 101;

struct RunOptions {
  bool automation = false;  // let a WebDriver session control the window (end-to-end tests)
};

// Never returns: the process ends with the event loop's exit code, or 101.
[[noreturn]] void run(const RunOptions& options);

// The set-up hook: called once after the window exists. Starts the start-up reconciliation of
// cloud jobs as a background task whose outcome nobody observes. Cannot fail.
void setup_hook(const bridge::AppHandle& app, std::shared_ptr<bridge::CloudRenderCommands> cloud);

}  // namespace qv::shell
