// SQLite connections and statements owned through RAII handles, with the
// binding of JSON values to parameters and the reading of rows as JSON objects.
// Shared by the page's SQL plugin and the offline store's transaction command,
// so both open "offline.db" with the same settings.
#pragma once
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/json.hpp"

namespace plugins::sql {

struct DatabaseCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Database = std::unique_ptr<sqlite3, DatabaseCloser>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// "error returned from database: (code: N) message" for the connection's last error.
std::string database_error(sqlite3* db, int rc);

// What the page's SQL may do on a connection. It reaches only the connection's
// own file: no ATTACH or DETACH (VACUUM INTO attaches its target too), no
// extension loading, the defensive mode on (no writable schema, no raw page
// access) and an attached-database limit of 0. `StatementList` also refuses
// BEGIN, COMMIT, ROLLBACK and savepoints, for statements that run inside a
// transaction the host opened and ends.
enum class Confinement { Page, StatementList };
void confine(sqlite3* db, Confinement confinement);

// Creates the file when missing; journal mode WAL, foreign keys ON and a
// 5-second busy time-out are set, and the connection is confined to the page's
// rules (Confinement::Page), before it is handed out.
std::expected<Database, std::string> open_database(const std::filesystem::path& file);

// open_database, given up after `limit`: the opening runs on a thread of its own
// (a hung file system can block it in the kernel, where no busy time-out
// reaches), and a caller that waited in vain gets "pool timed out while waiting
// for an open connection". A connection that opens after that is closed at once.
std::expected<Database, std::string> open_database_within(const std::filesystem::path& file,
                                                          std::chrono::milliseconds limit);

// How JSON numbers are bound: `Native` keeps integers as INTEGER and the rest as
// REAL; `Real` binds every number as REAL (the offline store's rule).
enum class NumberBinding { Native, Real };

// Binds `values` to the statement's parameters. A numbered parameter ("$3",
// "?3", ":3", "@3") takes element 3; any other parameter takes the element of
// its position. Parameters beyond the list stay NULL; surplus values are ignored.
// true/false bind as 1/0, strings as text, arrays and objects as their compact
// JSON text (object keys in ascending order).
std::expected<void, std::string> bind_values(sqlite3* db, sqlite3_stmt* stmt, const std::vector<shell::Json>& values,
                                             NumberBinding numbers);

// Prepares exactly one statement; text after it other than blanks and ";" is refused.
std::expected<Statement, std::string> prepare(sqlite3* db, std::string_view sql);

// Runs a prepared, bound statement to completion. With `rows`, each result row
// is appended as an object keyed by column name (INTEGER and REAL as numbers,
// TEXT as a string, NULL as null, BLOB as an array of byte values).
std::expected<void, std::string> run(sqlite3* db, sqlite3_stmt* stmt, shell::Json* rows = nullptr);

// Runs SQL text without parameters (PRAGMA, BEGIN, COMMIT).
std::expected<void, std::string> exec(sqlite3* db, const char* sql);

}  // namespace plugins::sql
