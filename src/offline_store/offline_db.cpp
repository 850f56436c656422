// The offline store's transaction command: the page's statements for one
// logical change, run in one transaction on a connection of this call's own.
#include "offline_store/offline_db.hpp"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "shell/posix_io.hpp"
#include "sqlite/sqlite.hpp"

namespace offline_store {

using commands::CommandResult;

namespace {

constexpr std::string_view kScheme = "sqlite:";
constexpr std::string_view kFileName = "offline.db";
// Opening waits for locks at most the busy time-out; this bounds the rest (a
// file system that does not answer).
constexpr auto kOpenLimit = std::chrono::seconds(30);

template <class... A>
std::unexpected<std::string> fail(fmt::format_string<A...> text, A&&... args) {
  return std::unexpected(fmt::format(text, std::forward<A>(args)...));
}

}  // namespace

CommandResult offline_db_transaction(const shell::AppHandle& app, const OfflineDbTransactionArgs& args,
                                     std::chrono::milliseconds time_limit) {
  namespace sql = ::sqlite;
  std::string_view path = args.db_path;
  if (!path.starts_with(kScheme)) return fail("Offline DB path must use the sqlite: scheme");
  if (path.substr(kScheme.size()) != kFileName) return fail("Offline DB path is not allowed");

  auto dir = app.path().app_config_dir();
  if (!dir) return fail("Failed to resolve app config dir: {}", dir.error());
  if (auto made = shell::ensure_private_dir(*dir); !made)
    return fail("Failed to create app config dir: {}", made.error());

  auto db = sql::open_database_within(*dir / kFileName, kOpenLimit);
  if (!db) return fail("Failed to open offline DB: {}", db.error());
  sqlite3* raw = db->get();
  if (auto r = sql::exec(raw, "PRAGMA synchronous = NORMAL"); !r)
    return fail("Failed to configure offline DB: {}", r.error());
  if (auto r = sql::exec(raw, "BEGIN"); !r) return fail("Failed to start offline DB transaction: {}", r.error());

  // Until the commit succeeds, leaving this scope rolls the whole list back.
  struct Rollback {
    sqlite3* db;
    bool armed = true;
    ~Rollback() {
      sql::confine(db, sql::Confinement::Page);
      if (armed && !sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
  } rollback{raw};

  // The list runs inside this call's transaction and can neither end it nor open another.
  sql::confine(raw, sql::Confinement::StatementList);
  sql::Deadline deadline(raw, time_limit);
  for (const auto& statement : args.statements) {
    auto stmt = sql::prepare(raw, statement.query);
    if (!stmt) return fail("Failed to execute offline DB statement: {}", stmt.error());
    if (*stmt) {
      if (auto b = sql::bind_values(raw, stmt->get(), statement.values, sql::NumberBinding::Real); !b)
        return fail("Failed to execute offline DB statement: {}", b.error());
    }
    if (auto r = sql::run(raw, stmt->get()); !r)
      return fail("Failed to execute offline DB statement: {}", deadline.explain(r.error()));
  }
  sql::confine(raw, sql::Confinement::Page);
  if (auto r = sql::exec(raw, "COMMIT"); !r)
    return fail("Failed to commit offline DB transaction: {}", deadline.explain(r.error()));
  rollback.armed = false;
  return shell::Json();
}

}  // namespace offline_store
