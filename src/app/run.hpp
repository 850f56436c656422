// Process entry: builds the shell with its plugins, state, command table and
// setup hook, creates the application context and runs the event loop.
#pragma once
#include <functional>
#include <vector>

#include "plugins/dialog/dialogs.hpp"
#include "plugins/opener/launcher.hpp"
#include "shell/app.hpp"
#include "shell/context.hpp"

namespace app {

// What a test build adds to the real app: extra commands and their grants.
struct RunExtras {
  std::vector<shell::Plugin> plugins;
  shell::InvokeHandler handler;  // tried before the command table
  std::function<shell::AccessCheck(shell::AccessCheck)> wrap_access;
  // What opens links outside the app (the opener, the launcher and the window's
  // navigation policy share it); empty: the desktop's own handlers.
  std::shared_ptr<plugins::opener::Launcher> launcher;
  // The native dialogs; empty: the GTK ones.
  std::shared_ptr<plugins::dialog::Dialogs> dialogs;
};

[[noreturn]] void run(int argc, char** argv, RunExtras extras = {});

// Builds the context on a thread with an 8 MiB stack and waits for it. A build
// that throws ends the process with status 101 after one line on standard error.
shell::Context create_context_on_thread(const std::function<shell::Context()>& build);

}  // namespace app
