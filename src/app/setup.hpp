// The setup hook: runs once on the main thread after window "main" exists and
// prepares what the commands rely on: the crash record hook, the token store,
// the encrypted secret store with its salt file and the deep-link listener.
#pragma once
#include <expected>
#include <string>

#include "shell/app.hpp"

namespace app {

inline constexpr std::string_view kVaultkeepSaltFile = "vaultkeep-salt.txt";

// Fails only when the secret store cannot be registered; folders that cannot
// be resolved are panics, token store problems one line on standard error.
std::expected<void, std::string> setup_app(shell::AppHandle& app);

}  // namespace app
