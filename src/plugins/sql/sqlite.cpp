/*
 * Wraps the SQLite C interface so that failures come back as error texts and handles close
 * themselves. A connection is opened, configured and confined before a caller sees it; a statement
 * is then prepared, bound and stepped to its end, with rows turned into JSON on request. The
 * confinement works through an authorizer that SQLite consults while compiling, so a forbidden
 * statement already fails in prepare. Error texts are read from the connection's last error, so
 * they must be fetched before another call on it.
 */
#include "plugins/sql/sqlite.hpp"

#include <fmt/format.h>

#include <charconv>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "shell/panic.hpp"
namespace plugins::sql {
namespace {

constexpr int kBusyTimeoutMs = 5000;

// SQLite hands back whatever bytes were stored; JSON text must be UTF-8, so
// invalid sequences become U+FFFD instead of failing the whole answer later.
std::string to_utf8(const unsigned char* text, int size) {
  std::string out;
  out.reserve(static_cast<std::size_t>(size));
  int i = 0;
  while (i < size) {
    unsigned char c = text[i];
    // The top bits of the lead byte give the length: 110xxxxx means 2, 1110xxxx 3, 11110xxx 4. A
    // stray continuation byte gives 0 and is replaced.
    int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = len > 0 && i + len <= size;
    for (int k = 1; ok && k < len; ++k) ok = (text[i + k] & 0xC0) == 0x80;
    if (ok && len > 1) {
      // The mask keeps the lead byte's payload bits, 0x1F for length 2. For C3 A9 that leaves 3,
      // and 3 << 6 | 0x29 is U+00E9.
      std::uint32_t cp = c & (0x7F >> len);
      for (int k = 1; k < len; ++k) cp = (cp << 6) | (text[i + k] & 0x3F);
      // The smallest code point that needs each length. C0 80 decodes to 0, below 0x80, and is
      // refused as overlong; surrogates are refused too, as UTF-8 may not contain them.
      static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      ok = cp >= kMin[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    if (ok) {
      out.append(reinterpret_cast<const char*>(text + i), static_cast<std::size_t>(len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Skips a single byte, so a good character right after a broken one is not lost. A cut-off
      // E2 82 at the end becomes two replacement characters.
      ++i;
    }
  }
  return out;
}

// The element a parameter takes: the number in "$3"/"?3"/":3"/"@3", else its position.
std::size_t value_index(sqlite3_stmt* stmt, int parameter) {
  // SQLite numbers "$2" by first appearance, not by its digits: in "SELECT $2, $1" parameter 1 is
  // "$2" and must take element 1. Without the name the two values would be swapped. A plain "?"
  // has no name, and ":id", "$0" or a number too large falls back to the position.
  const char* name = sqlite3_bind_parameter_name(stmt, parameter);
  if (name != nullptr && name[0] != '\0') {
    const char* digits = name + 1;
    const char* end = name + std::strlen(name);
    std::size_t n = 0;
    auto [ptr, ec] = std::from_chars(digits, end, n);
    if (ec == std::errc() && ptr == end && digits != end && n > 0) return n - 1;
  }
  return static_cast<std::size_t>(parameter - 1);
}

int bind_one(sqlite3_stmt* stmt, int parameter, const shell::Json& value, NumberBinding numbers) {
  switch (value.type()) {
    case shell::Json::value_t::null:
      return sqlite3_bind_null(stmt, parameter);
    case shell::Json::value_t::boolean:
      return sqlite3_bind_int64(stmt, parameter, value.get<bool>() ? 1 : 0);
    case shell::Json::value_t::number_integer:
      if (numbers == NumberBinding::Native) return sqlite3_bind_int64(stmt, parameter, value.get<std::int64_t>());
      return sqlite3_bind_double(stmt, parameter, value.get<double>());
    case shell::Json::value_t::number_unsigned: {
      auto u = value.get<std::uint64_t>();
      if (numbers == NumberBinding::Native && u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return sqlite3_bind_int64(stmt, parameter, static_cast<std::int64_t>(u));
      // Above the signed 64-bit maximum SQLite has no INTEGER for the value, so it is bound as
      // REAL and may lose its low digits.
      return sqlite3_bind_double(stmt, parameter, value.get<double>());
    }
    case shell::Json::value_t::number_float:
      return sqlite3_bind_double(stmt, parameter, value.get<double>());
    case shell::Json::value_t::string: {
      const auto& s = value.get_ref<const std::string&>();
      return sqlite3_bind_text64(stmt, parameter, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    default: {
      // Arrays and objects: compact text; std::map keeps object keys sorted.
      std::string text = value.dump(-1, ' ', false, shell::Json::error_handler_t::replace);
      // SQLITE_TRANSIENT makes SQLite copy the bytes at once, which is required here because the
      // text dies at the end of this block, before the statement runs.
      return sqlite3_bind_text64(stmt, parameter, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
  }
}

shell::Json column_value(sqlite3_stmt* stmt, int column) {
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
      return sqlite3_column_int64(stmt, column);
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt, column);
    case SQLITE_TEXT:
      return to_utf8(sqlite3_column_text(stmt, column), sqlite3_column_bytes(stmt, column));
    case SQLITE_BLOB: {
      // For an empty blob SQLite returns a null pointer and size 0, so the loop reads nothing and
      // the answer is an empty array.
      auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, column));
      int size = sqlite3_column_bytes(stmt, column);
      shell::Json bytes = shell::Json::array();
      for (int i = 0; i < size; ++i) bytes.push_back(data[i]);
      return bytes;
    }
    default:
      return nullptr;
  }
}

// The authorizer's user data: which rules hold (never written, only pointed to).
constexpr Confinement kPageRules = Confinement::Page;
constexpr Confinement kListRules = Confinement::StatementList;

int authorize(void* rules, int action, const char*, const char* name, const char*, const char*) {
  switch (action) {
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
      return SQLITE_DENY;
    case SQLITE_FUNCTION:
      // The function's name arrives in the second text argument. SQL function names ignore case,
      // so LOAD_EXTENSION has to match as well.
      return name != nullptr && sqlite3_stricmp(name, "load_extension") == 0 ? SQLITE_DENY : SQLITE_OK;
    case SQLITE_TRANSACTION:
    case SQLITE_SAVEPOINT:
      return *static_cast<const Confinement*>(rules) == Confinement::StatementList ? SQLITE_DENY : SQLITE_OK;
    default:
      return SQLITE_OK;
  }
}

}  // namespace

void confine(sqlite3* db, Confinement confinement) {
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
  // SQLite keeps this pointer for as long as the authorizer is set, so it must point at a constant
  // with static lifetime, not at the parameter. A connection has one authorizer; calling confine
  // again replaces the rules.
  auto* rules = const_cast<Confinement*>(confinement == Confinement::Page ? &kPageRules : &kListRules);
  sqlite3_set_authorizer(db, authorize, rules);
}

std::string database_error(sqlite3* db, int rc) {
  // The extended code is the more precise one: a broken UNIQUE constraint reports 2067 rather than
  // the general 19. Without a connection only rc is available.
  int code = db != nullptr ? sqlite3_extended_errcode(db) : rc;
  const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return fmt::format("error returned from database: (code: {}) {}", code, message);
}

std::expected<Database, std::string> open_database(const std::filesystem::path& file) {
  sqlite3* raw = nullptr;
  int rc =
      sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  Database db(raw);  // closed on every path, opened or not
  if (rc != SQLITE_OK) return std::unexpected(database_error(raw, rc));
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  if (auto r = exec(raw, "PRAGMA journal_mode = WAL"); !r) return std::unexpected(r.error());
  // Foreign key enforcement is a setting of the connection, not of the file, so it is needed on
  // every open.
  if (auto r = exec(raw, "PRAGMA foreign_keys = ON"); !r) return std::unexpected(r.error());
  confine(raw, Confinement::Page);
  return db;
}

std::expected<Database, std::string> open_database_within(const std::filesystem::path& file,
                                                          std::chrono::milliseconds limit) {
  // Shared with the opening thread, which outlives an abandoned wait; whoever
  // lets go of it last closes a connection nobody took.
  struct Opening {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<std::expected<Database, std::string>> result;
  };
  auto opening = std::make_shared<Opening>();
  try {
    std::thread([opening, file] {
      shell::begin_host_thread("sql-open");
      // Opened before the mutex is taken: the waiting caller needs that mutex back to return from
      // its time-out, so holding it during a hung open would block the caller too.
      auto result = open_database(file);
      std::lock_guard lock(opening->mutex);
      opening->result.emplace(std::move(result));
      opening->done.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(fmt::format("could not start opening the database: {}", e.what()));
  }
  std::unique_lock lock(opening->mutex);
  // The predicate covers a result stored before the wait began, as well as spurious wake-ups.
  if (!opening->done.wait_for(lock, limit, [&] { return opening->result.has_value(); }))
    return std::unexpected(std::string("pool timed out while waiting for an open connection"));
  return std::move(*opening->result);
}

std::expected<void, std::string> bind_values(sqlite3* db, sqlite3_stmt* stmt, const std::vector<shell::Json>& values,
                                             NumberBinding numbers) {
  int count = sqlite3_bind_parameter_count(stmt);
  // SQLite counts parameters from 1, up to the highest number used. With "?3" alone the count is
  // 3; slots 1 and 2 are nameless and bound by position without effect.
  for (int p = 1; p <= count; ++p) {
    std::size_t index = value_index(stmt, p);
    if (index >= values.size()) continue;  // left NULL
    if (int rc = bind_one(stmt, p, values[index], numbers); rc != SQLITE_OK)
      return std::unexpected(database_error(db, rc));
  }
  return {};
}

std::expected<Statement, std::string> prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  // The length is passed because a string_view need not end in NUL.
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, &tail);
  Statement stmt(raw);
  if (rc != SQLITE_OK) return std::unexpected(database_error(db, rc));
  std::string_view rest = tail != nullptr ? sql.substr(static_cast<std::size_t>(tail - sql.data())) : "";
  if (rest.find_first_not_of(" \t\r\n;") != std::string_view::npos) {
    // Only comments may follow; anything else would be a second statement that never runs.
    sqlite3_stmt* next = nullptr;
    // Compiling the remainder tells comments from code: "SELECT 1; -- done" yields no second
    // statement and passes, while "SELECT 1; SELECT 2" is refused, as is a remainder that does not
    // compile.
    int rc2 = sqlite3_prepare_v2(db, rest.data(), static_cast<int>(rest.size()), &next, nullptr);
    Statement second(next);
    if (rc2 != SQLITE_OK || second) return std::unexpected(std::string("only one SQL statement can run per call"));
  }
  return stmt;
}

std::expected<void, std::string> run(sqlite3* db, sqlite3_stmt* stmt, shell::Json* rows) {
  if (stmt == nullptr) return {};  // blank text or a lone comment
  for (;;) {
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) return {};
    if (rc != SQLITE_ROW) return std::unexpected(database_error(db, rc));
    // Unwanted rows are still stepped past, because a statement is complete only at SQLITE_DONE.
    // On a failure midway, rows already appended stay in the caller's value.
    if (rows == nullptr) continue;
    shell::Json row = shell::Json::object();
    int columns = sqlite3_column_count(stmt);
    for (int c = 0; c < columns; ++c) {
      const char* name = sqlite3_column_name(stmt, c);
      // Columns with the same name share one key and the last wins: "SELECT 1 AS a, 2 AS a" gives
      // {"a": 2}.
      row[name != nullptr ? name : ""] = column_value(stmt, c);
    }
    // Appending to a null Json turns it into an array; with no result rows the caller's value
    // stays as it was passed in.
    rows->push_back(std::move(row));
  }
}

std::expected<void, std::string> exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
  sqlite3_free(message);  // the same text is read back from the connection
  if (rc != SQLITE_OK) return std::unexpected(database_error(db, rc));
  return {};
}

}  // namespace plugins::sql
