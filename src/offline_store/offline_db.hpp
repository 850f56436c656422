// Body of the offline store's transaction command: every statement of one call
// runs in one transaction on "offline.db" in the configuration folder.
#pragma once
#include <chrono>
#include <string>
#include <vector>

#include "commands/command_records.hpp"
#include "shell/app.hpp"

namespace offline_store {

struct OfflineDbTransactionArgs {
  std::string db_path;  // "sqlite:" followed by the database name
  std::vector<commands::OfflineSqlStatement> statements;
};

// The time one call's statements may take together. A whole collection
// replaced (thousands of rows) takes well under a second.
inline constexpr std::chrono::milliseconds kOfflineDbTimeLimit = std::chrono::seconds(30);

// Null on success.
commands::CommandResult offline_db_transaction(const shell::AppHandle& app, const OfflineDbTransactionArgs& args,
                                               std::chrono::milliseconds time_limit = kOfflineDbTimeLimit);

}  // namespace offline_store
