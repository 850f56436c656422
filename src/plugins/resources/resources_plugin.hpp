// The "resources" plugin: `close` releases a file handle of the "fs" plugin.
#pragma once
#include "shell/plugin.hpp"

namespace plugins {

// Registered under "resources": close {rid} -> null ("resource not found: <rid>"
// when no handle has that id); other commands are not supported.
shell::Plugin resources_plugin();

}  // namespace plugins
