// The page's SQL plugin ("sql"): `load`, `execute`, `select` and `close` over
// SQLite files in the application configuration folder.
//
// Arguments and answers (the page wrapper is web/src/lib/host/sql.ts):
//   load    {db: "sqlite:<file>"}                 -> the same db text (the handle)
//   execute {db, query, values?}                  -> [rowsAffected, lastInsertId]
//   select  {db, query, values?}                  -> [{column: value, ...}, ...]
//   close   {db?}                                 -> true (every database without db)
// Values are always bound as parameters ("$1", "?" ...), never written into the SQL.
#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "shell/paths.hpp"
#include "shell/plugin.hpp"

namespace plugins::sql {

// "sqlite:<relative path>" -> <APPCONFIG>/<relative path>. Refuses other schemes,
// an empty name, absolute paths and any ".." segment, so a page cannot reach
// files outside the configuration folder.
std::expected<std::filesystem::path, std::string> resolve_database_path(const shell::PathResolver& paths,
                                                                        std::string_view db);

}  // namespace plugins::sql

namespace plugins {

shell::Plugin sql_plugin();

}  // namespace plugins
