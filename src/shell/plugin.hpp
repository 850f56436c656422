// A shell plugin: a name, a setup step, a command handler and page scripts.
#pragma once
#include <expected>
#include <functional>
#include <string>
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
  std::function<bool(AppHandle&, Invoke&)> handler;
  // Scripts injected into every page before its own scripts run.
  std::vector<std::string> init_scripts;
};

}  // namespace shell
