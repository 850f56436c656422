// Core plugins whose commands have no meaning on this desktop (images, menus,
// the tray icon), and the resources plugin, whose `close` releases the file
// handles of the "fs" plugin.
#pragma once
#include <string>

#include "shell/plugin.hpp"

namespace plugins {

// Every command answers "not supported on this platform". For "image", "menu", "tray".
shell::Plugin unsupported_plugin(std::string name);

// Registered under "resources": close {rid} -> null ("resource not found: <rid>"
// when no handle has that id); other commands are not supported.
shell::Plugin resources_plugin();

}  // namespace plugins
