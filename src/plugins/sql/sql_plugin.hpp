// The page's SQL plugin ("sql"): `load`, `execute`, `select` and `close` over
// SQLite files in the application configuration folder.
//
// Arguments and answers (the page wrapper is web/src/lib/host/sql.ts):
//   load    {db: "sqlite:<file>"}                 -> the same db text (the handle)
//   execute {db, query, values?}                  -> [rowsAffected, lastInsertId]
//   select  {db, query, values?}                  -> [{column: value, ...}, ...]
//                                                    (the JSON text written row by row)
//   close   {db?}                                 -> true (every database without db)
// Values are always bound as parameters ("$1", "?" ...), never written into the SQL.
#pragma once
#include <chrono>
#include <cstddef>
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

// Bounds on one `execute` or `select`. The page's own statements answer in
// milliseconds; its largest answer, a whole offline collection of JSON
// records, stays in the low megabytes.
struct QueryLimits {
  std::chrono::milliseconds time{std::chrono::seconds(10)};
  std::size_t answer_bytes = 64 * 1024 * 1024;  // JSON text of one select's rows
};

}  // namespace plugins::sql

namespace plugins {

shell::Plugin sql_plugin(sql::QueryLimits limits = {});

}  // namespace plugins
