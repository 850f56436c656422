// Body of the command that gives the page a playable address for a local video.
#pragma once
#include <string>

#include "commands/command_records.hpp"
#include "shell/app.hpp"

namespace app {

// The video's address on the app's loopback media server, as a JSON string.
commands::CommandResult media_url_for_path(const shell::AppHandle& app, const std::string& path);

}  // namespace app
