// The "process" plugin: the page ends or restarts the application.
//
// Arguments and answers (the page wrapper is web/src/lib/host/process.ts):
//   restart {}       -> null, then the application starts again
//   exit {code?}     -> null, then the application ends with `code` (0 by default)
// The answer is sent before the event loop stops, so the page's call settles.
#pragma once
#include <functional>

#include "shell/app.hpp"
#include "shell/plugin.hpp"

namespace plugins {

// What the commands do to the application; tests pass their own.
struct ProcessControl {
  std::function<void(const shell::AppHandle&, int code)> exit;
  std::function<void(const shell::AppHandle&)> restart;
};

// Registered under "process". Without `control`, the app handle's exit and restart.
shell::Plugin process_plugin(ProcessControl control = {});

}  // namespace plugins
