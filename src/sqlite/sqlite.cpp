/*
 * Opens SQLite connections with fixed limits and an authorizer, runs single statements on them and
 * turns result rows into JSON text. A connection is opened, switched to WAL, given foreign keys
 * and then confined; after that a statement goes through prepare, bind_values and either run or
 * rows_json. A Deadline placed around the stepping interrupts work that takes too long, and its
 * explain then replaces SQLite's message. Failures come back as text read from the connection, so
 * the text has to be fetched before another call on that connection changes it.
 */
#include "sqlite/sqlite.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "shell/panic.hpp"
#include "shell/posix_io.hpp"
#include "shell/text.hpp"
namespace sqlite {
namespace {

// How long a call keeps retrying a lock held by another connection before it fails as busy.
constexpr int kBusyTimeoutMs = 5000;

// Appends `raw` as a JSON string. SQLite hands back whatever bytes were
// stored; JSON text must be UTF-8, so invalid bytes become U+FFFD instead of
// failing the whole answer later.
void append_json_string(std::string& out, std::string_view raw) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string repaired;
  std::string_view text = raw;
  // `repaired` owns the corrected copy that `text` then views, so it must live as long as `text`;
  // valid input is not copied.
  if (!shell::is_valid_utf8(raw)) text = repaired = shell::valid_utf8(raw);
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    // The cast to unsigned matters: where char is signed, the bytes of a multi-byte character
    // would compare below 0x20 and be taken for control characters.
    std::size_t plain = i;
    while (plain < text.size() && static_cast<unsigned char>(text[plain]) >= 0x20 && text[plain] != '"' &&
           text[plain] != '\\')
      ++plain;
    if (plain > i) {  // a run that needs no escape goes in whole
      out.append(text.substr(i, plain - i));
      i = plain;
      continue;
    }
    const auto c = static_cast<unsigned char>(text[i++]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";  // the other control characters
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out += '"';
}

// One cell in its JSON form; the same number forms as the JSON writer's.
void append_cell(std::string& out, sqlite3_stmt* stmt, int column) {
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
      fmt::format_to(std::back_inserter(out), "{}", sqlite3_column_int64(stmt, column));
      return;
    case SQLITE_FLOAT: {
      double d = sqlite3_column_double(stmt, column);
      // JSON has no form for infinity or NaN.
      if (!std::isfinite(d)) {
        out += "null";
        return;
      }
      std::array<char, 64> buffer{};
      // Writes the shortest digits that read back as the same double, and 2.0 stays "2.0". No
      // terminator is added, so the returned end marks the length.
      char* end = nlohmann::detail::to_chars(buffer.data(), buffer.data() + buffer.size(), d);
      out.append(buffer.data(), end);
      return;
    }
    case SQLITE_TEXT:
      // The size is read after the text, as SQLite asks.
      {
        const unsigned char* text = sqlite3_column_text(stmt, column);
        append_json_string(out, std::string_view(reinterpret_cast<const char*>(text),
                                                 static_cast<std::size_t>(sqlite3_column_bytes(stmt, column))));
      }
      return;
    case SQLITE_BLOB: {
      // An empty blob may come back as a null pointer; its size is then 0, the loop never reads it
      // and the cell becomes [].
      auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, column));
      int size = sqlite3_column_bytes(stmt, column);
      out += '[';
      for (int i = 0; i < size; ++i) {
        if (i > 0) out += ',';
        unsigned v = data[i];
        // Writes a byte in decimal without leading zeros: 207 gives 2, 0 and 7, while 7 skips both
        // tests and gives one digit.
        if (v >= 100) out += static_cast<char>('0' + v / 100);
        if (v >= 10) out += static_cast<char>('0' + v / 10 % 10);
        out += static_cast<char>('0' + v % 10);
      }
      out += ']';
      return;
    }
    default:
      out += "null";
  }
}

std::string answer_too_large(std::size_t max_bytes) {
  return fmt::format("the query's answer is larger than {} bytes; select fewer rows or columns", max_bytes);
}

std::string limit_text(std::chrono::milliseconds limit) {
  // Whole seconds read as seconds: 5000 ms becomes "5 s", 1500 ms stays "1500 ms".
  if (limit.count() % 1000 == 0) return fmt::format("{} s", limit.count() / 1000);
  return fmt::format("{} ms", limit.count());
}

// The element a parameter takes: the number in "$3"/"?3"/":3"/"@3", else its position.
std::size_t value_index(sqlite3_stmt* stmt, int parameter) {
  const char* name = sqlite3_bind_parameter_name(stmt, parameter);
  if (name != nullptr && name[0] != '\0') {
    const char* digits = name + 1;
    const char* end = name + std::strlen(name);
    std::size_t n = 0;
    auto [ptr, ec] = std::from_chars(digits, end, n);
    // The whole rest of the name must be a number above zero: "$3" gives index 2, while "$3a",
    // "$0" and "$name" fall through to the position.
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
      // The JSON parser stores non-negative integers as unsigned, so an ordinary 5 arrives here.
      // Values above the signed 64-bit maximum would turn negative in the cast and are bound as
      // doubles instead.
      if (numbers == NumberBinding::Native && u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return sqlite3_bind_int64(stmt, parameter, static_cast<std::int64_t>(u));
      return sqlite3_bind_double(stmt, parameter, value.get<double>());
    }
    case shell::Json::value_t::number_float:
      return sqlite3_bind_double(stmt, parameter, value.get<double>());
    case shell::Json::value_t::string: {
      const auto& s = value.get_ref<const std::string&>();
      // SQLITE_TRANSIENT makes SQLite take its own copy, so the statement does not depend on how
      // long the JSON value lives.
      return sqlite3_bind_text64(stmt, parameter, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    default: {
      // Arrays and objects: compact text; std::map keeps object keys sorted.
      std::string text = value.dump(-1, ' ', false, shell::Json::error_handler_t::replace);
      // The copy is essential here, as `text` is gone once this function returns.
      return sqlite3_bind_text64(stmt, parameter, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
  }
}

// The authorizer's user data: which rules hold (never written, only pointed to).
constexpr Confinement kPageRules = Confinement::Page;
// Both constants have static storage because the connection keeps the pointer after confine has
// returned.
constexpr Confinement kListRules = Confinement::StatementList;

// SQLite calls this while it compiles a statement, so a denied action fails in prepare, before
// anything runs. For SQLITE_FUNCTION the function's name is in the second text argument.
int authorize(void* rules, int action, const char*, const char* name, const char*, const char*) {
  switch (action) {
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
      return SQLITE_DENY;
    case SQLITE_FUNCTION:
      return name != nullptr && sqlite3_stricmp(name, "load_extension") == 0 ? SQLITE_DENY : SQLITE_OK;
    case SQLITE_TRANSACTION:
    case SQLITE_SAVEPOINT:
      // Under StatementList a statement can't begin, commit or roll back on its own, nor use
      // savepoints; under Page it can.
      return *static_cast<const Confinement*>(rules) == Confinement::StatementList ? SQLITE_DENY : SQLITE_OK;
    default:
      return SQLITE_OK;
  }
}

}  // namespace

// The settings belong to the connection, not the file, so each new connection needs them. Calling
// it again replaces the authorizer's rules, as a connection holds just one authorizer.
void confine(sqlite3* db, Confinement confinement) {
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kMaxValueBytes);
  sqlite3_limit(db, SQLITE_LIMIT_SQL_LENGTH, kMaxSqlBytes);
  auto* rules = const_cast<Confinement*>(confinement == Confinement::Page ? &kPageRules : &kListRules);
  sqlite3_set_authorizer(db, authorize, rules);
}

std::string database_error(sqlite3* db, int rc) {
  // The extended code keeps the primary one in its low byte: 2067, a unique constraint, masks to
  // 19. That is why the size test below masks before it compares.
  int code = db != nullptr ? sqlite3_extended_errcode(db) : rc;
  const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  // The value limit is ours: say what it is (a statement too long says so itself).
  if ((code & 0xFF) == SQLITE_TOOBIG && std::string_view(message) == "string or blob too big")
    return fmt::format("error returned from database: (code: {}) {} (the limit is {} bytes)", code, message,
                       kMaxValueBytes);
  return fmt::format("error returned from database: (code: {}) {}", code, message);
}

std::expected<Database, std::string> open_database(const std::filesystem::path& file) {
  // SQLite gives the -wal and -shm files the mode of the database: made 0600
  // first, all three stay private (older files are tightened too).
  if (file != ":memory:" && !file.empty()) {
    if (auto made = shell::ensure_private_file(file); !made) return std::unexpected(made.error());
    for (const char* suffix : {"-wal", "-shm"}) {
      const auto side = std::filesystem::path(file.string() + suffix);
      std::error_code ec;
      // symlink_status does not follow links, so a link in the place of a side file is passed
      // over, as is a file that does not exist.
      if (std::filesystem::is_regular_file(std::filesystem::symlink_status(side, ec)))
        if (auto made = shell::ensure_private_file(side); !made) return std::unexpected(made.error());
    }
  }
  sqlite3* raw = nullptr;
  // FULLMUTEX lets threads share the connection, which open_database_within relies on: one thread
  // opens it and another uses it.
  int rc =
      sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  Database db(raw);  // closed on every path, opened or not
  // SQLite usually hands out a connection even when opening fails; the error text is read from it
  // before `db` closes it.
  if (rc != SQLITE_OK) return std::unexpected(database_error(raw, rc));
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  if (auto r = exec(raw, "PRAGMA journal_mode = WAL"); !r) return std::unexpected(r.error());
  // SQLite keeps this setting per connection, unlike WAL mode, which is stored in the database
  // file.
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
    // `file` is captured by value because the caller's reference may be gone by the time an
    // abandoned opening gets to use it.
    std::thread([opening, file] {
      shell::begin_host_thread("sql-open");
      // Opened before the lock is taken: wait_for needs the mutex back to return, so holding it
      // here would keep the caller waiting past its limit.
      auto result = open_database(file);
      std::lock_guard lock(opening->mutex);
      opening->result.emplace(std::move(result));
      opening->done.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(fmt::format("could not start opening the database: {}", e.what()));
  }
  std::unique_lock lock(opening->mutex);
  // The predicate covers an opening that finished before the wait began, as well as spurious
  // wake-ups.
  if (!opening->done.wait_for(lock, limit, [&] { return opening->result.has_value(); }))
    return std::unexpected(std::string("pool timed out while waiting for an open connection"));
  return std::move(*opening->result);
}

std::expected<void, std::string> bind_values(sqlite3* db, sqlite3_stmt* stmt, const std::vector<shell::Json>& values,
                                             NumberBinding numbers) {
  int count = sqlite3_bind_parameter_count(stmt);
  for (int p = 1; p <= count; ++p) {
    // SQLite numbers parameters by first appearance, so in "$2, $1" parameter 1 is named "$2" and
    // must take the second value.
    std::size_t index = value_index(stmt, p);
    // That holds for a freshly prepared statement; a reused one keeps its earlier binding. Values
    // beyond the last parameter are ignored.
    if (index >= values.size()) continue;  // left NULL
    if (int rc = bind_one(stmt, p, values[index], numbers); rc != SQLITE_OK)
      return std::unexpected(database_error(db, rc));
  }
  return {};
}

// Blank text or a lone comment succeeds with an empty Statement, which run and rows_json accept as
// nothing to do.
std::expected<Statement, std::string> prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, &tail);
  Statement stmt(raw);
  if (rc != SQLITE_OK) return std::unexpected(database_error(db, rc));
  std::string_view rest = tail != nullptr ? sql.substr(static_cast<std::size_t>(tail - sql.data())) : "";
  if (rest.find_first_not_of(" \t\r\n;") != std::string_view::npos) {
    // Only comments may follow; anything else would be a second statement that never runs.
    sqlite3_stmt* next = nullptr;
    // Compiling the rest tells comments from SQL: "SELECT 1; -- done" yields no second statement
    // and passes, while "SELECT 1; SELECT 2" yields one and is refused, as is a rest that doesn't
    // compile.
    int rc2 = sqlite3_prepare_v2(db, rest.data(), static_cast<int>(rest.size()), &next, nullptr);
    Statement second(next);
    if (rc2 != SQLITE_OK || second) return std::unexpected(std::string("only one SQL statement can run per call"));
  }
  return stmt;
}

// The connection keeps a pointer to this object, so it must stay at its address and end before the
// connection closes. A connection has one progress handler, so use one Deadline on it at a time.
Deadline::Deadline(sqlite3* db, std::chrono::milliseconds limit)
    : db_(db), limit_(limit), end_(std::chrono::steady_clock::now() + limit) {
  // Every 1000 virtual-machine steps: a few microseconds apart, so the clock
  // costs nothing next to the work.
  sqlite3_progress_handler(db_, 1000, &Deadline::check, this);
}

// Takes the handler off, or SQLite would go on calling into a destroyed object.
Deadline::~Deadline() { sqlite3_progress_handler(db_, 0, nullptr, nullptr); }

int Deadline::check(void* self) {
  auto* d = static_cast<Deadline*>(self);
  if (std::chrono::steady_clock::now() < d->end_) return 0;
  // Remembered so that explain can tell this stop from an ordinary database error.
  d->passed_ = true;
  return 1;  // the step ends with SQLITE_INTERRUPT
}

std::string Deadline::explain(std::string error) const {
  if (!passed_) return error;
  return fmt::format("the statement was stopped after running for {}, the limit for one call", limit_text(limit_));
}

// Steps to the end and drops the rows, so a statement that returns some still completes.
std::expected<void, std::string> run(sqlite3* db, sqlite3_stmt* stmt) {
  if (stmt == nullptr) return {};  // blank text or a lone comment
  for (;;) {
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) return {};
    if (rc != SQLITE_ROW) return std::unexpected(database_error(db, rc));
  }
}

// Builds the text directly while stepping, without an intermediate JSON tree. An error or an
// oversized answer returns the message alone, never a partial array.
std::expected<std::string, std::string> rows_json(sqlite3* db, sqlite3_stmt* stmt, std::size_t max_bytes) {
  std::string out = "[";
  if (stmt == nullptr) return out + "]";
  // Of columns that share a name only the last is written, as an object keeps one value per key.
  std::vector<int> columns;
  std::vector<std::string> keys;
  int count = sqlite3_column_count(stmt);
  for (int c = 0; c < count; ++c) {
    const char* name = sqlite3_column_name(stmt, c);
    std::string_view n = name != nullptr ? name : "";
    bool later = false;
    // With columns a, b, a the first is skipped and the keys come out as b, a. The comparison is
    // case-sensitive, so "A" and "a" both stay.
    for (int k = c + 1; k < count && !later; ++k) {
      const char* other = sqlite3_column_name(stmt, k);
      later = n == std::string_view(other != nullptr ? other : "");
    }
    if (later) continue;
    columns.push_back(c);
    std::string key;
    append_json_string(key, name != nullptr ? std::string_view(name) : std::string_view());
    // Escaped once with its colon attached, then reused for every row.
    keys.push_back(std::move(key) + ':');
  }
  bool first = true;
  for (;;) {
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return std::unexpected(database_error(db, rc));
    out += first ? "{" : ",{";
    first = false;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (i > 0) out += ',';
      out += keys[i];
      append_cell(out, stmt, columns[i]);
      // Checked after each cell, so a large result stops early instead of being built in full
      // first.
      if (out.size() > max_bytes) return std::unexpected(answer_too_large(max_bytes));
    }
    out += '}';
    if (out.size() > max_bytes) return std::unexpected(answer_too_large(max_bytes));
  }
  out += ']';
  if (out.size() > max_bytes) return std::unexpected(answer_too_large(max_bytes));
  return out;
}

// Takes zero-terminated text, which may hold several statements, and discards any rows.
std::expected<void, std::string> exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
  // Freed before the result is tested, so neither path leaks it; on success it is null, which
  // sqlite3_free ignores.
  sqlite3_free(message);  // the same text is read back from the connection
  if (rc != SQLITE_OK) return std::unexpected(database_error(db, rc));
  return {};
}

}  // namespace sqlite
