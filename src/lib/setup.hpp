// The setup hook: runs once on the main thread after window "main" exists and
// prepares what the commands rely on (folders, the token store).
#pragma once
#include <expected>
#include <string>

#include "shell/app.hpp"

namespace lib {

std::expected<void, std::string> setup_app(shell::AppHandle& app);

}  // namespace lib
