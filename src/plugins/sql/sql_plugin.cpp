/*
 * Opens, queries and closes SQLite databases on behalf of the page. A command checks its arguments
 * first, then hands the work to the blocking pool, which answers through a copy of the call's
 * resolver. The open databases sit in a registry in the app state, keyed by the text they were
 * loaded with, so a load has to succeed before a statement can name that text. The registry's
 * mutex guards the map, and each connection's own mutex guards the statements run on it.
 */
#include "plugins/sql/sql_plugin.hpp"

#include <fmt/format.h>

#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include "plugins/call_args.hpp"
#include "shell/app.hpp"
#include "shell/command_table.hpp"
#include "shell/posix_io.hpp"
#include "shell/runtime.hpp"
#include "shell/scope.hpp"
#include "sqlite/sqlite.hpp"

namespace plugins::sql {
namespace {

constexpr std::string_view kScheme = "sqlite:";

// One open database; its mutex keeps a statement and the change counts read
// after it together.
struct Connection {
  std::mutex mutex;
  sqlite::Database db;
};

// The databases the page has loaded, by their "sqlite:" text.
struct Connections {
  std::mutex mutex;
  // Shared ownership lets a statement finish on a connection that close has already taken out of
  // the map.
  std::map<std::string, std::shared_ptr<Connection>, std::less<>> open;

  // Hands out a shared pointer, so the registry is locked for the lookup alone and a long
  // statement on one database does not hold up lookups of another.
  std::shared_ptr<Connection> find(std::string_view db) {
    std::lock_guard lock(mutex);
    auto it = open.find(db);
    return it == open.end() ? nullptr : it->second;
  }
};

std::string not_loaded(std::string_view db) { return fmt::format("database {} not loaded", db); }

std::shared_ptr<Connections> connections(const shell::AppHandle& app) {
  auto state = app.try_state<Connections>();
  if (!state) {
    app.manage(std::make_shared<Connections>());  // first caller wins; others read it back
    state = app.try_state<Connections>();
  }
  return state;
}

using Result = std::expected<shell::Json, std::string>;

// The registry stays locked while the file opens, so two loads of the same text cannot open it
// twice; other lookups wait meanwhile. The key is the text as given: "sqlite:a.db" and
// "sqlite:./a.db" become two connections to one file.
Result load(const shell::AppHandle& app, const std::string& db) {
  auto all = connections(app);
  std::lock_guard lock(all->mutex);
  if (all->open.contains(db)) return shell::Json(db);
  auto file = resolve_database_path(app.path(), db);
  if (!file) return std::unexpected(file.error());
  // SQLite creates a missing file but not a missing folder, so the parent has to exist before the
  // open.
  if (auto made = shell::ensure_private_dir(file->parent_path()); !made)
    return std::unexpected(fmt::format("failed to create database folder: {}", made.error()));
  auto opened = sqlite::open_database(*file);
  if (!opened) return std::unexpected(opened.error());
  auto connection = std::make_shared<Connection>();
  connection->db = std::move(*opened);
  all->open.emplace(db, std::move(connection));
  return shell::Json(db);
}

using Answer = std::expected<shell::InvokeResponse, std::string>;

Answer query(const shell::AppHandle& app, const std::string& db, const std::string& sql,
             const std::vector<shell::Json>& values, bool want_rows, const QueryLimits& limits) {
  auto connection = connections(app)->find(db);
  if (!connection) return std::unexpected(not_loaded(db));
  // Locals go in reverse order: the statement is finalized while the lock is held, and the lock is
  // released before the connection that contains the mutex can be freed.
  std::lock_guard lock(connection->mutex);
  sqlite3* raw = connection->db.get();
  auto stmt = sqlite::prepare(raw, sql);
  if (!stmt) return std::unexpected(stmt.error());
  // Blank text or a lone comment prepares to a null statement, which has no parameters to bind.
  if (*stmt) {
    if (auto bound = sqlite::bind_values(raw, stmt->get(), values, sqlite::NumberBinding::Native); !bound)
      return std::unexpected(bound.error());
  }
  // Made after the lock is taken, so waiting for another statement on this connection does not use
  // up this one's time.
  sqlite::Deadline deadline(raw, limits.time);
  if (want_rows) {
    // Written as text row by row: a tree of JSON values would cost many times the answer.
    auto rows = sqlite::rows_json(raw, stmt->get(), limits.answer_bytes);
    if (!rows) return std::unexpected(deadline.explain(std::move(rows.error())));
    return shell::InvokeResponse(shell::JsonText{std::move(*rows)});
  }
  // The running total tells whether this statement changed anything. After an UPDATE of 3 rows on
  // a new connection it is 3; a CREATE leaves it at 3, so 0 is reported although sqlite3_changes64
  // still says 3.
  sqlite3_int64 before = sqlite3_total_changes64(raw);
  if (auto r = sqlite::run(raw, stmt->get()); !r) return std::unexpected(deadline.explain(std::move(r.error())));
  // sqlite3_changes64 keeps the count of the last data change, so a statement
  // that changed nothing (CREATE, a PRAGMA) reports 0 rather than a stale count.
  sqlite3_int64 affected = sqlite3_total_changes64(raw) == before ? 0 : sqlite3_changes64(raw);
  // The insert id belongs to the connection, not to this statement: after an UPDATE it is still
  // that of an earlier INSERT, or 0 if there was none.
  return shell::InvokeResponse(shell::Json::array({affected, sqlite3_last_insert_rowid(raw)}));
}

Result close(const shell::AppHandle& app, const std::optional<std::string>& db) {
  auto all = connections(app);
  // Declared outside the locked block so the connections are dropped after the registry is
  // unlocked; closing the last connection to a WAL database can mean writing its log back, which
  // would hold up other commands.
  std::map<std::string, std::shared_ptr<Connection>, std::less<>> closing;
  {
    std::lock_guard lock(all->mutex);
    if (!db) {
      closing.swap(all->open);
    } else {
      auto it = all->open.find(*db);
      if (it == all->open.end()) return std::unexpected(not_loaded(*db));
      closing.emplace(it->first, std::move(it->second));
      all->open.erase(it);
    }
  }
  // A statement still running holds its connection; the last holder closes it.
  return shell::Json(true);
}

void answer(shell::Invoke& call, const Result& result) {
  if (result)
    call.resolver.resolve(shell::InvokeResponse(std::in_place_type<shell::Json>, *result));
  else
    call.resolver.reject(result.error());
}

// Runs the command on the blocking pool: SQLite calls block on file locks.
void run_blocking(shell::AppHandle& app, shell::Invoke& call, std::function<Answer(const shell::AppHandle&)> body) {
  // The call is only borrowed and may be gone when the pool gets to the task, so the app handle
  // and the resolver are captured by copy.
  shell::TaskRuntime::instance().spawn_blocking([app, resolver = call.resolver, body = std::move(body)] {
    Answer r = body(app);
    if (r)
      resolver.resolve(std::move(*r));
    else
      resolver.reject(std::move(r.error()));
  });
}

Answer as_answer(Result r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return shell::InvokeResponse(std::in_place_type<shell::Json>, std::move(*r));
}

void load_cmd(const QueryLimits&, shell::AppHandle& app, shell::Invoke& call) {
  auto db = string_arg(call, "db");
  if (!db) return answer(call, std::unexpected(db.error()));
  run_blocking(app, call, [db = *db](const shell::AppHandle& a) { return as_answer(load(a, db)); });
}

// execute answers [rows affected, last insert id], select the rows.
template <bool Rows>
void query_cmd(const QueryLimits& limits, shell::AppHandle& app, shell::Invoke& call) {
  auto db = string_arg(call, "db");
  // If db was refused, this becomes an empty success that is not used: the checks below run in
  // argument order, so the first refusal is the one reported.
  auto sql = db ? string_arg(call, "query") : std::expected<std::string, std::string>();
  auto values = sql ? values_arg(call, "values") : std::expected<std::vector<shell::Json>, std::string>();
  if (!db) return answer(call, std::unexpected(db.error()));
  if (!sql) return answer(call, std::unexpected(sql.error()));
  if (!values) return answer(call, std::unexpected(values.error()));
  run_blocking(app, call, [db = *db, sql = *sql, values = *values, limits](const shell::AppHandle& a) {
    return query(a, db, sql, values, Rows, limits);
  });
}

void close_cmd(const QueryLimits&, shell::AppHandle& app, shell::Invoke& call) {
  auto db = optional_string_arg(call, "db");
  if (!db) return answer(call, std::unexpected(db.error()));
  // This unwraps only the expected. The captured value is still an optional, and an empty one
  // makes close take every database.
  run_blocking(app, call, [db = *db](const shell::AppHandle& a) { return as_answer(close(a, db)); });
}

constexpr shell::CommandEntry<QueryLimits> kCommands[] = {
    {"load", shell::Runs::Now, load_cmd},
    {"execute", shell::Runs::Now, query_cmd<false>},
    {"select", shell::Runs::Now, query_cmd<true>},
    {"close", shell::Runs::Now, close_cmd},
};
constexpr shell::CommandTable kTable{kCommands};

}  // namespace

std::expected<std::filesystem::path, std::string> resolve_database_path(const shell::PathResolver& paths,
                                                                        std::string_view db) {
  if (!db.starts_with(kScheme)) return std::unexpected(fmt::format("unsupported database URL: {}", db));
  // The rest is taken literally as a path: "sqlite:data/app.db" gives data/app.db under the
  // configuration folder, and a "?" would be part of the file name.
  std::string_view rest = db.substr(kScheme.size());
  std::filesystem::path relative(rest);
  bool escapes = rest.empty() || relative.is_absolute() || rest.front() == '/';
  // Compares whole path parts, so "a/../b.db" is refused while "a..b.db" is allowed.
  for (const auto& part : relative) escapes = escapes || part == "..";
  if (escapes || shell::control_character_error(rest))
    return std::unexpected(fmt::format("database path not allowed: {}", db));
  auto dir = paths.app_config_dir();
  if (!dir) return std::unexpected(fmt::format("failed to resolve app config dir: {}", dir.error()));
  return *dir / relative;
}

}  // namespace plugins::sql

namespace plugins {

shell::Plugin sql_plugin(sql::QueryLimits limits) {
  shell::Plugin plugin;
  plugin.name = "sql";
  plugin.setup = [](shell::AppHandle& app) -> std::expected<void, std::string> {
    // Put in place at setup so commands share this registry; connections() makes one only when it
    // finds none.
    app.manage(std::make_shared<sql::Connections>());
    return {};
  };
  shell::take_commands(plugin, sql::kTable, limits);
  return plugin;
}

}  // namespace plugins
