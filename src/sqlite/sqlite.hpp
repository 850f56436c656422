// SQLite connections and statements owned through RAII handles, with the
// binding of JSON values to parameters and the reading of rows as JSON objects.
// Shared by the page's SQL plugin and the offline store's transaction command,
// so both open "offline.db" with the same settings.
#pragma once
#include <sqlite3.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/json.hpp"

namespace sqlite {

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

// The largest string, blob or row a statement may make or read. The page's own
// records (one JSON document per row) stay far below it; `zeroblob(50000000)`
// and the like are refused before they are built.
inline constexpr int kMaxValueBytes = 16 * 1024 * 1024;
// The longest SQL text of one statement (the page's are well under 1 KB).
inline constexpr int kMaxSqlBytes = 1024 * 1024;

// What the page's SQL may do on a connection. It reaches only the connection's
// own file: no ATTACH or DETACH (VACUUM INTO attaches its target too), no
// extension loading, the defensive mode on (no writable schema, no raw page
// access), an attached-database limit of 0, and the size limits above.
// `StatementList` also refuses BEGIN, COMMIT, ROLLBACK and savepoints, for
// statements that run inside a transaction the host opened and ends.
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

// Stops the connection's statements once `limit` has passed since it was made
// (SQLite's progress handler), so that no statement of the page, a recursive
// CTE without end for one, holds its connection and a pool thread for ever.
// One per call, on the stack; the handler goes with it.
class Deadline {
 public:
  Deadline(sqlite3* db, std::chrono::milliseconds limit);
  ~Deadline();
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  // The text to answer for a failed step: the limit's own when it stopped the
  // statement, else `error` as it stands.
  std::string explain(std::string error) const;

 private:
  static int check(void* self);
  sqlite3* db_;
  std::chrono::milliseconds limit_;
  std::chrono::steady_clock::time_point end_;
  bool passed_ = false;
};

// Runs a prepared, bound statement to completion, its rows unread.
std::expected<void, std::string> run(sqlite3* db, sqlite3_stmt* stmt);

// Runs a prepared, bound statement to completion and writes its rows as one
// JSON array text, row by row, without a JSON tree in between: each row an
// object keyed by column name (a name given twice keeps its last column),
// INTEGER and REAL as numbers (non-finite as null), TEXT as a string (invalid
// UTF-8 as U+FFFD), NULL as null, BLOB as an array of byte values. An answer
// that would pass `max_bytes` is refused with "the query's answer is larger
// than N bytes ...".
std::expected<std::string, std::string> rows_json(sqlite3* db, sqlite3_stmt* stmt, std::size_t max_bytes);

// Runs SQL text without parameters (PRAGMA, BEGIN, COMMIT).
std::expected<void, std::string> exec(sqlite3* db, const char* sql);

}  // namespace sqlite
