// Body of the offline store's transaction command: every statement of one call
// runs in one transaction on "offline.db" in the configuration folder.
#pragma once
#include <string>
#include <vector>

#include "lib/command_records.hpp"
#include "shell/app.hpp"

namespace lib {

struct OfflineDbTransactionArgs {
  std::string db_path;  // "sqlite:" followed by the database name
  std::vector<OfflineSqlStatement> statements;
};

// Null on success.
CommandResult offline_db_transaction(const shell::AppHandle& app, const OfflineDbTransactionArgs& args);

}  // namespace lib
