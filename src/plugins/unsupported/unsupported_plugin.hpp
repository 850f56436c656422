// Core plugins whose commands have no meaning on this desktop: images, menus
// and the tray icon.
#pragma once
#include <string>

#include "shell/plugin.hpp"

namespace plugins {

inline constexpr const char* kNotSupported = "not supported on this platform";

// Every command answers "not supported on this platform". For "image", "menu", "tray".
shell::Plugin unsupported_plugin(std::string name);

// The table handler of every command that has no meaning here.
void not_supported(shell::AppHandle& app, shell::Invoke& call);

}  // namespace plugins
