// The GTK window behind a shell web view, for plugins that parent dialogs on
// it. A GtkWindow* as void*, so this header stays free of GTK.
#pragma once
#include "shell/webview.hpp"

namespace plugins {

// Null when the web view's window is not (or no longer) on screen. Main thread only.
void* native_window_of(const shell::Webview& webview);

}  // namespace plugins
