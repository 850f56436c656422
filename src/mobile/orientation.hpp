// The "orientation" plugin: the page locks and unlocks landscape on phones; on
// the desktop both commands do nothing and answer null.
#pragma once
#include "shell/plugin.hpp"

namespace mobile {

// Handles `lock_landscape` and `unlock_orientation`; leaves every other name to
// the shell, which answers it as a command that does not exist.
shell::Plugin orientation_plugin();

}  // namespace mobile
