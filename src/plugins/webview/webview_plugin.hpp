// The core "webview" plugin: what the page may ask about its web view. Sizes
// and positions are in physical pixels (logical GTK units times the scale factor).
//
// Every command takes {label?}: the web view to ask about, by default the
// caller's own. Answers (the page wrapper is web/src/lib/host/window.ts):
//   get_all_webviews -> [{label, windowLabel}]; webview_size -> {width, height};
//   webview_position -> {x, y} inside its window; internal_toggle_devtools -> null
//   (test builds only)
// GTK is only touched on the main thread; calls from elsewhere are posted there.
#pragma once
#include "shell/plugin.hpp"

namespace plugins {

// Registered under "webview".
shell::Plugin webview_plugin();

}  // namespace plugins
