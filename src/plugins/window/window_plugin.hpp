// The core "window" plugin: what the page may ask about its window and the
// monitors. Sizes and positions are in physical pixels (logical GTK units
// times the scale factor).
//
// Every command takes {label?}: the window to ask about, by default the
// caller's own. Answers (the page wrapper is web/src/lib/host/window.ts):
//   title -> text; inner_size, outer_size -> {width, height};
//   inner_position, outer_position, cursor_position -> {x, y}; scale_factor -> number;
//   is_fullscreen, is_maximized, is_minimized, is_focused, is_visible, is_decorated,
//   is_resizable, is_closable, is_maximizable, is_minimizable, is_enabled,
//   is_always_on_top -> boolean; theme -> "light" | "dark";
//   internal_toggle_maximize -> null; get_all_windows -> [label, ...];
//   current_monitor, primary_monitor, monitor_from_point {x, y} -> Monitor | null;
//   available_monitors -> [Monitor]; activity_name, scene_identifier -> error
//   "not supported on this platform" (mobile only)
//   Monitor: {name, size: {width, height}, position: {x, y}, workArea: {size, position}, scaleFactor}
// GTK is only touched on the main thread; calls from elsewhere are posted there.
#pragma once
#include "shell/plugin.hpp"

namespace plugins {

// Registered under "window".
shell::Plugin window_plugin();

}  // namespace plugins
