// A shell plugin: a name, a setup step, a command handler and page scripts.
#pragma once
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/invoke.hpp"

namespace shell {

class AppHandle;

struct Plugin {
  std::string name;
  // Runs when the app is built, in registration order. An error stops the build.
  std::function<std::expected<void, std::string>(AppHandle&)> setup;
  // Receives "plugin:<name>|<cmd>" calls with `cmd` in Invoke::command already
  // stripped of the prefix. Returns false when it does not know the command.
  // Set with take_commands (shell/command_table.hpp) from the plugin's table.
  std::function<bool(AppHandle&, Invoke&)> handler;
  // The names of the handler's table, for checks against the grants.
  std::vector<std::string_view> commands;
  // Scripts injected into every page before its own scripts run.
  std::vector<std::string> init_scripts;
};

}  // namespace shell
