#pragma once
// Where each accepted page call goes: a shell command to the access check and the dialog service,
// every other name to the command handler (the dispatcher); a name that nobody takes is rejected
// with "Command {} not found".
#include "apps/desktop/bridge/dispatcher.h"
#include "apps/desktop/shell/config.h"
#include "apps/desktop/shell/shell_commands.h"
#include "platform/webview/webview.h"

namespace qv::shell {

// Turns the window's call into the dispatcher's: the arguments parsed into a value tree (or kept as
// raw bytes), the application handle of the calling window, and a resolver that answers the page.
void route_page_call(const ApplicationContext& context, DialogService& dialogs,
                     const bridge::CommandHandler& handler, webview::PageCall call);

}  // namespace qv::shell
