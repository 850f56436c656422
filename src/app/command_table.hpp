// The program's command table: every page call that is not addressed to a
// plugin arrives here, is found by its name and either runs at once on the
// calling (main) thread or as a detached task on the shared task runtime.
#pragma once
#include <string>
#include <string_view>

#include "shell/app.hpp"
#include "shell/command_table.hpp"
#include "shell/invoke.hpp"

namespace app {

// The program's table has the form every plugin's table has.
using shell::Runs;
using CommandEntry = shell::CommandEntry<>;
using CommandTable = shell::CommandTable<>;

// The commands of the program.
const CommandTable& app_command_table();

// The handler the shell is given: app_command_table().dispatch.
bool app_invoke_handler(shell::AppHandle& app, shell::Invoke& call);

}  // namespace app
