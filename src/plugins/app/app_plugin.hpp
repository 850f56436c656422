// The core "app" plugin: what the page may ask about the application itself.
//
// Arguments and answers (the page wrapper is web/src/lib/host/app.ts):
//   version, name, identifier        {}  -> text from the application context
//   shell_version                    {}  -> the version of our shell layer
//   bundle_type                      {}  -> "deb" when run from an installed package, else null
//   supports_multiple_windows        {}  -> true
//   register_listener {event, handler}   -> null; remove_listener {event, handler} -> null
// The listeners are for application events that only mobile systems send (the
// back button); on the desktop they are kept and never called.
#pragma once
#include <string_view>

#include "shell/plugin.hpp"

namespace plugins {

inline constexpr std::string_view kShellVersion = "1.0.0";

// Registered under "app".
shell::Plugin app_plugin();

}  // namespace plugins
