#pragma once
// The dialog service of the studio's window (GTK dialogs modal to the window).
#include <memory>

#include "apps/desktop/shell/shell_commands.h"

namespace qv::shell {

std::unique_ptr<DialogService> window_dialogs();

}  // namespace qv::shell
