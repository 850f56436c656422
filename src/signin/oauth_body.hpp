// Bodies of the loopback sign-in servers: each binds 127.0.0.1 on a port the
// system picks, serves one provider's callback on a thread of its own and
// resolves to the port (u16).
#pragma once
#include "commands/command_records.hpp"
#include "shell/app.hpp"

namespace signin {

commands::CommandResult start_google_oauth_server(const shell::AppHandle& app);
commands::CommandResult start_apple_oauth_server(const shell::AppHandle& app);

}  // namespace signin
