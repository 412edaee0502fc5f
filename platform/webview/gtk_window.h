#pragma once
// Shared between the GTK files of this folder only.
#include <gtk/gtk.h>

namespace qv::webview::detail {

// The one window, or nullptr before it exists.
GtkWindow* main_window();

}  // namespace qv::webview::detail
