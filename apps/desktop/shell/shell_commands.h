#pragma once
// The shell's own commands (names beginning with "shell:"): each call is checked against the
// access table of the context and, when granted, carried out by the dialog service. The pages may
// call exactly three: the open, save and message dialogs.
#include <functional>
#include <string>
#include <string_view>

#include "apps/desktop/bridge/page_call.h"
#include "apps/desktop/shell/config.h"
#include "platform/webview/dialogs.h"

namespace qv::shell {

// The dialogs as the shell commands use them: the window's own dialogs in the studio, a scripted
// one in tests. Called on the main thread; each callback runs once, on the main thread.
class DialogService {
 public:
  virtual ~DialogService() = default;
  virtual void open(const webview::OpenDialogOptions& options, webview::PathsCallback done) = 0;
  virtual void save(const webview::SaveDialogOptions& options, webview::PathsCallback done) = 0;
  virtual void message(const webview::MessageDialogOptions& options, std::function<void(std::string)> done) = 0;
};

// "Command {} not allowed by ACL"
std::string command_not_allowed_text(std::string_view name);

// Answers one call of a shell command made by `window` from a page of `origin`: refused with
// command_not_allowed_text unless granted; otherwise its arguments are read ("invalid args ..."
// on failure) and its dialog is shown. Answers the call exactly once.
void run_shell_command(const ApplicationContext& context, DialogService& dialogs, bridge::PageCall call,
                       std::string_view window, std::string_view origin);

}  // namespace qv::shell
