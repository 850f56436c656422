/*
 * Runs the SQL plugin and the offline store's transaction call against real SQLite files in a
 * temporary home, and checks answers, error texts and what is left on disk. The fixture sets up an
 * app and a plugin, and its helpers send one command and wait for the answer; a database has to be
 * loaded before select or execute can use it. The offline store is called directly with the same
 * app, so both routes meet in one offline.db and a write by one can be read through the other. An
 * opening that hangs is simulated by a SQLite VFS made the process default.
 */
#include "plugins/sql/sql_plugin.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/plugin_sql/plugin_call.hpp"
#include "offline_store/offline_db.hpp"
#include "sqlite/sqlite.hpp"

namespace {

using plugin_test::Json;
namespace fs = std::filesystem;

class SqlPluginTest : public ::testing::Test {
 protected:
  // Declared first, so the environment points at the temporary folder before the app is made, and
  // destroyed last, so the folder goes only after the plugin and the app.
  plugin_test::TempHome home;
  shell::AppHandle app = plugin_test::make_app();
  shell::Plugin plugin = plugins::sql_plugin();

  void SetUp() override { ASSERT_TRUE(plugin.setup(app)); }

  plugin_test::Answer sql(const std::string& cmd, Json args) {
    return plugin_test::call(app, plugin, cmd, std::move(args));
  }
  // For calls expected to succeed. A failure is recorded but does not stop the test, since ASSERT
  // cannot be used in a function that returns a value; the caller then gets the rejection as its
  // value.
  Json ok(const std::string& cmd, Json args) {
    auto a = sql(cmd, std::move(args));
    EXPECT_TRUE(a.ok) << cmd << ": " << a.value.dump();
    return a.value;
  }
  fs::path config_dir() const { return home.root() / "config" / plugin_test::kIdentifier; }
};

TEST_F(SqlPluginTest, DatabasePathsStayInsideTheConfigurationFolder) {
  struct Case {
    const char* db;
    const char* file;  // relative to the configuration folder; null when refused
  };
  // Two slashes leave "/offline.db" after the scheme, an absolute path. From the configuration
  // folder, "../offline.db" and "sub/../../offline.db" both lead to offline.db one level up, the
  // file looked for after the loop. "sub/notes.db" is fine, though its folder does not exist yet.
  const Case cases[] = {
      {"sqlite:offline.db", "offline.db"},
      {"sqlite:sub/notes.db", "sub/notes.db"},
      {"sqlite:", nullptr},
      {"sqlite:/etc/passwd", nullptr},
      {"sqlite://offline.db", nullptr},
      {"sqlite:../offline.db", nullptr},
      {"sqlite:sub/../../offline.db", nullptr},
      {"offline.db", nullptr},
      {"SQLITE:offline.db", nullptr},
      {"postgres:offline.db", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.db);
    auto answer = sql("load", {{"db", c.db}});
    EXPECT_EQ(answer.ok, c.file != nullptr) << answer.value.dump();
    if (c.file != nullptr) {
      EXPECT_EQ(answer.value, Json(c.db));
      EXPECT_TRUE(fs::exists(config_dir() / c.file));
    }
  }
  // Nothing was created outside the configuration folder.
  EXPECT_FALSE(fs::exists(home.root() / "config" / "offline.db"));
}

TEST_F(SqlPluginTest, BindsEveryJsonTypeAndReadsRowsAsObjects) {
  const Json db = "sqlite:types.db";
  ok("load", {{"db", db}});
  ok("execute", {{"db", db},
                 {"query",
                  "CREATE TABLE t (id INTEGER PRIMARY KEY, n TEXT, b INTEGER, i INTEGER, f REAL, s TEXT,"
                  " a TEXT, o TEXT)"}});
  // The integer is 2^53 + 1, which a double cannot hold: bound as a REAL it would come back as
  // 9007199254740992. The text with a quote shows that values are bound, not pasted into the SQL.
  // Lists and objects are stored as JSON text.
  Json values = Json::array({nullptr, true, 9007199254740993LL, 2.5, "x'); DROP TABLE t; --", Json::array({1, "two"}),
                             Json{{"z", 1}, {"a", nullptr}}});
  Json inserted = ok("execute", {{"db", db},
                                 {"query", "INSERT INTO t (n, b, i, f, s, a, o) VALUES ($1, $2, $3, $4, $5, $6, $7)"},
                                 {"values", values}});
  // The pair is the number of changed rows and the last row id. The table's id is left out of the
  // insert, so SQLite gives the first row 1.
  EXPECT_EQ(inserted, Json::array({1, 1}));

  Json rows = ok("select", {{"db", db}, {"query", "SELECT n, b, i, f, s, a, o FROM t"}});
  ASSERT_EQ(rows.size(), 1u);
  // The object went in as z, a and comes back as a, z, because the JSON type keeps its keys
  // sorted. The boolean comes back as 1, since SQLite has no boolean type.
  EXPECT_EQ(rows[0], (Json{{"n", nullptr},
                           {"b", 1},
                           {"i", 9007199254740993LL},  // kept exact: integers bind as INTEGER
                           {"f", 2.5},
                           {"s", "x'); DROP TABLE t; --"},
                           {"a", "[1,\"two\"]"},
                           {"o", "{\"a\":null,\"z\":1}"}}));
}

TEST_F(SqlPluginTest, NumberedPlaceholdersTakeTheirElementWhateverTheirOrder) {
  const Json db = "sqlite:order.db";
  ok("load", {{"db", db}});
  ok("execute", {{"db", db}, {"query", "CREATE TABLE p (x TEXT, y TEXT, z TEXT)"}});
  // SQLite takes $2 as a name and numbers names by first appearance, so $2 has index 1 here.
  // Binding by that index would put "one" into x; binding by the number in the name gives x "two"
  // and y "one". The third value is missing, so z becomes NULL.
  ok("execute", {{"db", db}, {"query", "INSERT INTO p VALUES ($2, $1, $3)"}, {"values", {"one", "two"}}});
  // Plain question marks take the values in order, and the fourth value has no placeholder and is
  // ignored.
  ok("execute", {{"db", db}, {"query", "INSERT INTO p VALUES (?, ?, ?)"}, {"values", {"a", "b", "c", "surplus"}}});
  // Mixes the two numbered forms: $1 is "two" and finds the first row, ?2 is "a" and finds the
  // second.
  Json rows = ok("select", {{"db", db}, {"query", "SELECT * FROM p WHERE x = $1 OR x = ?2"}, {"values", {"two", "a"}}});
  EXPECT_EQ(rows, Json::parse(R"([{"x":"two","y":"one","z":null},{"x":"a","y":"b","z":"c"}])"));
}

TEST_F(SqlPluginTest, ExecuteReportsChangedRowsAndTheLastRowId) {
  const Json db = "sqlite:counts.db";
  ok("load", {{"db", db}});
  // Only the changed-row count is compared for a schema statement, as it inserts no row of its own
  // into a user table.
  EXPECT_EQ(ok("execute", {{"db", db}, {"query", "CREATE TABLE c (id INTEGER PRIMARY KEY, v INTEGER)"}})[0], 0);
  for (int i = 0; i < 3; ++i) ok("execute", {{"db", db}, {"query", "INSERT INTO c (v) VALUES ($1)"}, {"values", {i}}});
  Json updated = ok("execute", {{"db", db}, {"query", "UPDATE c SET v = v + 1 WHERE v >= $1"}, {"values", {1}}});
  // The inserts stored 0, 1 and 2, so v >= 1 matches two rows. An UPDATE leaves the last row id
  // alone, so it is still 3 from the third insert.
  EXPECT_EQ(updated, Json::array({2, 3}));
  // SQLite's own change counter is not reset by a schema statement and would still say 2 from the
  // UPDATE, so the 0 has to come from the plugin.
  EXPECT_EQ(ok("execute", {{"db", db}, {"query", "CREATE INDEX ci ON c(v)"}})[0], 0);
}

TEST_F(SqlPluginTest, RefusesUnloadedDatabasesBadSqlAndSecondStatements) {
  const Json db = "sqlite:errors.db";
  struct Case {
    const char* name;
    const char* cmd;
    Json args;
    // Only the start is compared, so the wording of SQLite's own message after the code can differ
    // between library versions.
    std::string error_start;
  };
  ok("load", {{"db", db}});
  const Case cases[] = {
      {"not loaded",
       "select",
       {{"db", "sqlite:other.db"}, {"query", "SELECT 1"}},
       "database sqlite:other.db not loaded"},
      {"syntax", "execute", {{"db", db}, {"query", "SELEC 1"}}, "error returned from database: (code: 1) "},
      {"two statements",
       "execute",
       {{"db", db}, {"query", "CREATE TABLE a (x); DROP TABLE a"}},
       "only one SQL statement can run per call"},
      {"missing query",
       "execute",
       {{"db", db}},
       "invalid args `query` for command `execute`: command execute missing required key query"},
      {"values not a list",
       "select",
       {{"db", db}, {"query", "SELECT 1"}, {"values", "x"}},
       "invalid args `values` for command `select`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = sql(c.cmd, c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(answer.value.get<std::string>().starts_with(c.error_start)) << answer.value.dump();
  }
  // The refused second statement never ran: no table "a".
  EXPECT_EQ(ok("select", {{"db", db}, {"query", "SELECT count(*) AS n FROM sqlite_master WHERE name = 'a'"}})[0]["n"],
            0);

  // Closing unloads the database: a later select is refused, and so is a second close.
  EXPECT_EQ(ok("close", {{"db", db}}), Json(true));
  EXPECT_FALSE(sql("select", {{"db", db}, {"query", "SELECT 1"}}).ok);
  EXPECT_FALSE(sql("close", {{"db", db}}).ok);
}

// The page reads "offline.db" through the plugin while the host command writes it.
TEST_F(SqlPluginTest, OfflineTransactionsWriteTheFileThePluginReads) {
  const Json db = "sqlite:offline.db";
  ok("load", {{"db", db}});
  ok("execute", {{"db", db}, {"query", "CREATE TABLE items (id TEXT PRIMARY KEY, n INTEGER, flag INTEGER, doc TEXT)"}});
  // In WAL mode a reader does not block a writer, so the plugin's open connection can read while
  // the host command writes the same file.
  EXPECT_EQ(ok("select", {{"db", db}, {"query", "PRAGMA journal_mode"}})[0]["journal_mode"], "wal");

  offline_store::OfflineDbTransactionArgs args{
      .db_path = "sqlite:offline.db",
      .statements = {{"INSERT INTO items VALUES ($1, $2, $3, $4)", {"h1", 5, true, Json{{"b", 1}, {"a", 2}}}},
                     {"INSERT INTO items (id) VALUES ($1)", {"h2"}}}};
  auto r = offline_store::offline_db_transaction(app, args);
  ASSERT_TRUE(r) << r.error();
  // A committed list answers with JSON null; it returns no row counts.
  EXPECT_TRUE(r->is_null());

  Json rows = ok("select", {{"db", db}, {"query", "SELECT id, n, typeof(n) AS t, flag, doc FROM items ORDER BY id"}});
  EXPECT_EQ(rows, Json::parse(R"([{"id":"h1","n":5,"t":"integer","flag":1,"doc":"{\"a\":2,\"b\":1}"},
                                  {"id":"h2","n":null,"t":"null","flag":null,"doc":null}])"));
}

// The offline store's database, its -wal and -shm files and their folder are
// the user's alone whatever the umask, and an older store made with wider
// modes is tightened when it is opened.
TEST_F(SqlPluginTest, TheDatabaseItsJournalsAndTheirFolderArePrivate) {
  // Under a umask of 022 SQLite's default file mode gives 0644, so the private modes checked below
  // cannot come from the umask. The old value returns on every way out, including a failed ASSERT.
  struct UmaskGuard {
    mode_t old = ::umask(022);
    ~UmaskGuard() { ::umask(old); }
  } wide;
  // lstat looks at the path itself and not at what a link points to. A missing file yields 01,
  // which equals neither expected mode, so the comparison fails.
  auto mode = [](const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 01;
  };
  const fs::path dir = config_dir();
  const fs::path files[] = {dir / "offline.db", dir / "offline.db-wal", dir / "offline.db-shm"};
  // The order matters: the second pass widens the modes of what the first one created.
  for (const bool older : {false, true}) {
    SCOPED_TRACE(older ? "older store with wide modes" : "new store");
    if (older) {
      ok("close", {{"db", "sqlite:offline.db"}});
      ::chmod(dir.c_str(), 0755);
      // The results are ignored because SQLite deletes the -wal and -shm files when the last
      // connection closes, so they may be absent here.
      for (const auto& f : files) ::chmod(f.c_str(), 0644);
    }
    auto r = offline_store::offline_db_transaction(app, {"sqlite:offline.db",
                                                         {{"CREATE TABLE IF NOT EXISTS k (id TEXT PRIMARY KEY)", {}},
                                                          {"INSERT OR REPLACE INTO k VALUES ($1)", {"a"}}}});
    ASSERT_TRUE(r) << r.error();
    // Loaded after the transaction, so the offline store is the first to open the file in each
    // pass. The plugin's connection then stays open, which keeps the -wal and -shm files in place
    // for the mode checks.
    ok("load", {{"db", "sqlite:offline.db"}});
    ok("execute", {{"db", "sqlite:offline.db"}, {"query", "INSERT OR REPLACE INTO k VALUES ('b')"}});
    EXPECT_EQ(mode(dir), 0700u);
    for (const auto& f : files) EXPECT_EQ(mode(f), 0600u) << f;
  }
}

TEST_F(SqlPluginTest, OfflineTransactionIsAllOrNothing) {
  auto first =
      offline_store::offline_db_transaction(app, {"sqlite:offline.db", {{"CREATE TABLE k (id TEXT PRIMARY KEY)", {}}}});
  ASSERT_TRUE(first) << first.error();

  // The third insert repeats the key "a" and breaks the primary key, so the first two, good on
  // their own, have to be undone with it.
  auto failed = offline_store::offline_db_transaction(app, {"sqlite:offline.db",
                                                            {{"INSERT INTO k VALUES ($1)", {"a"}},
                                                             {"INSERT INTO k VALUES ($1)", {"b"}},
                                                             {"INSERT INTO k VALUES ($1)", {"a"}}}});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(
      failed.error().starts_with("Failed to execute offline DB statement: error returned from database: (code: "))
      << failed.error();

  const Json db = "sqlite:offline.db";
  ok("load", {{"db", db}});
  EXPECT_EQ(ok("select", {{"db", db}, {"query", "SELECT count(*) AS n FROM k"}})[0]["n"], 0);
  // The connection was released after the rollback: the next call writes.
  ASSERT_TRUE(
      offline_store::offline_db_transaction(app, {"sqlite:offline.db", {{"INSERT INTO k VALUES ($1)", {"c"}}}}));
  EXPECT_EQ(ok("select", {{"db", db}, {"query", "SELECT id FROM k"}}), Json::parse(R"([{"id":"c"}])"));
}

TEST_F(SqlPluginTest, OverlappingOfflineTransactionsBothCommit) {
  ASSERT_TRUE(offline_store::offline_db_transaction(
      app, {"sqlite:offline.db", {{"CREATE TABLE w (who TEXT, n INTEGER)", {}}}}));
  // Each list holds 200 inserts, so the two transactions are likely to overlap. SQLite lets one
  // connection write at a time, so the other has to wait for its turn rather than fail.
  auto batch = [](const char* who) {
    offline_store::OfflineDbTransactionArgs args{"sqlite:offline.db", {}};
    for (int i = 0; i < 200; ++i) args.statements.push_back({"INSERT INTO w VALUES ($1, $2)", {who, i}});
    return args;
  };
  commands::CommandResult a, b;
  std::thread first([&] { a = offline_store::offline_db_transaction(app, batch("a")); });
  std::thread second([&] { b = offline_store::offline_db_transaction(app, batch("b")); });
  // Both threads are joined before the first ASSERT: returning from the test with a joinable
  // thread would terminate the process, and the results may be read only once their writers are
  // done.
  first.join();
  second.join();
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  const Json db = "sqlite:offline.db";
  ok("load", {{"db", db}});
  EXPECT_EQ(ok("select", {{"db", db}, {"query", "SELECT who, count(*) AS n FROM w GROUP BY who ORDER BY who"}}),
            Json::parse(R"([{"who":"a","n":200},{"who":"b","n":200}])"));
}

// A file system that does not answer: the default VFS, except that opening a
// main database whose name ends in "stalled.db" waits until released.
class StalledOpen {
 public:
  StalledOpen() {
    real_ = sqlite3_vfs_find(nullptr);
    // A copy keeps the real methods and file size, so only opening differs. Registering it as the
    // default puts it in the way of code that names no VFS.
    vfs_ = *real_;
    vfs_.zName = "stalled-open";
    vfs_.xOpen = &StalledOpen::open;
    self_ = this;
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~StalledOpen() {
    // Wakes a waiting opening first, as it sleeps on this object's members. The real VFS becomes
    // the default again before the copy is unregistered.
    release();
    sqlite3_vfs_register(real_, 1);
    sqlite3_vfs_unregister(&vfs_);
    self_ = nullptr;
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  // Waits until a stalled opening got through to the real file system.
  bool wait_opened(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return opened_ > 0; });
  }

 private:
  // SQLite calls this through a plain function pointer, so it must be static and finds the object
  // through self_. That allows one StalledOpen at a time.
  static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out) {
    // SQLite passes a null name for temporary files, so that is tested before the name is read.
    // The flag limits the stall to the database itself and lets journals and WAL files through.
    bool stalled =
        name != nullptr && (flags & SQLITE_OPEN_MAIN_DB) != 0 && std::string_view(name).ends_with("stalled.db");
    if (stalled) {
      std::unique_lock lock(self_->mutex_);
      self_->changed_.wait(lock, [] { return !self_->held_; });
    }
    // Runs with the mutex released, so release() and wait_opened() are not held up by the file
    // system. The real VFS is passed along, as its method expects its own object.
    int rc = self_->real_->xOpen(self_->real_, name, file, flags, out);
    if (stalled) {
      std::lock_guard lock(self_->mutex_);
      // Counted after the real opening returned, whatever its result, so a waiter knows the file
      // system has been reached.
      ++self_->opened_;
      self_->changed_.notify_all();
    }
    return rc;
  }

  static inline StalledOpen* self_ = nullptr;
  sqlite3_vfs* real_ = nullptr;
  sqlite3_vfs vfs_{};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = true;
  int opened_ = 0;
};

// Descriptors of this process open on the file or its WAL companions.
int descriptors_on(const fs::path& file) {
  // Compares by prefix, so "stalled.db-wal" and "stalled.db-shm" count too. A descriptor that
  // closes between listing and reading gives an error and is skipped.
  int n = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto target = fs::read_symlink(entry.path(), ec);
    if (!ec && target.string().starts_with(file.string())) ++n;
  }
  return n;
}

TEST(OpenDatabaseWithin, AnOpeningThatDoesNotEndIsGivenUpAndItsLateConnectionClosed) {
  plugin_test::TempHome home;
  // The links in /proc/self/fd show resolved paths. If the temporary folder were reached through a
  // symbolic link, an unresolved path would match none of them.
  const fs::path file = fs::weakly_canonical(home.root()) / "stalled.db";
  StalledOpen stall;

  auto given_up = sqlite::open_database_within(file, std::chrono::milliseconds(200));
  ASSERT_FALSE(given_up);
  EXPECT_EQ(given_up.error(), "pool timed out while waiting for an open connection");

  // The file system answers at last: the abandoned opening completes on its own
  // thread and closes what it opened, so no descriptor stays behind.
  stall.release();
  // Without this wait the count could be zero because the file was not open yet, and the test
  // would pass without proving anything.
  ASSERT_TRUE(stall.wait_opened(std::chrono::seconds(10)));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Closing happens on the other thread some time after the opening, so the count is polled, for
  // ten seconds at the most.
  while (descriptors_on(file) > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(descriptors_on(file), 0);

  // An opening that ends in time hands its connection over as open_database does.
  auto opened = sqlite::open_database_within(file, std::chrono::seconds(10));
  ASSERT_TRUE(opened) << opened.error();
  ASSERT_TRUE(sqlite::exec(opened->get(), "CREATE TABLE t (x)"));
  // The stall stays released, so this opening goes straight through. It also shows that
  // descriptors_on does see an open connection, which gives the zero above its meaning.
  EXPECT_GT(descriptors_on(file), 0);
}

TEST_F(SqlPluginTest, OfflineTransactionAcceptsOnlyItsOwnFile) {
  struct Case {
    const char* path;
    const char* error;  // null: accepted
  };
  // The name has to match exactly: a trailing space, a folder in front or a second slash is
  // refused. The scheme is checked apart from the name, with its own error, and is case-sensitive.
  const Case cases[] = {
      {"sqlite:offline.db", nullptr},
      {"sqlite://offline.db", "Offline DB path is not allowed"},
      {"sqlite:data/offline.db", "Offline DB path is not allowed"},
      {"sqlite:other.db", "Offline DB path is not allowed"},
      {"sqlite:offline.db ", "Offline DB path is not allowed"},
      {"offline.db", "Offline DB path must use the sqlite: scheme"},
      {"SQLITE:offline.db", "Offline DB path must use the sqlite: scheme"},
      {"sqliteoffline.db", "Offline DB path must use the sqlite: scheme"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // An empty list is enough here: an accepted path still opens the database and so creates the
    // file.
    auto r = offline_store::offline_db_transaction(app, {c.path, {}});
    if (c.error == nullptr) {
      EXPECT_TRUE(r) << r.error();
      EXPECT_TRUE(fs::exists(config_dir() / "offline.db"));  // the folder and file are made on first use
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
  EXPECT_FALSE(fs::exists(config_dir() / "other.db"));
}

}  // namespace

// Page SQL reaches only its own file, by either route: no attached file, no
// copy written elsewhere, no extension, and a statement list cannot end or
// open the transaction it runs in.
TEST_F(SqlPluginTest, PageSqlCannotReachOtherFilesNorEndItsTransaction) {
  const Json db = "sqlite:offline.db";
  ok("load", {{"db", db}});
  ok("execute", {{"db", db}, {"query", "CREATE TABLE t (x INTEGER)"}});
  const fs::path outside = home.root() / "outside.db";
  const std::string target = outside.string();
  const std::vector<std::string> escapes = {
      "ATTACH DATABASE '" + target + "' AS x", "ATTACH '" + target + "' AS x",
      "VACUUM INTO '" + target + "'",          "DETACH DATABASE main",
      "SELECT load_extension('/tmp/none.so')",
  };
  for (const auto& query : escapes) {
    SCOPED_TRACE(query);
    // Each statement goes both ways, alone through the plugin and as a one-item list through the
    // offline store, as both have to refuse it.
    auto answer = sql("execute", {{"db", db}, {"query", query}});
    EXPECT_FALSE(answer.ok) << answer.value.dump();
    auto r = offline_store::offline_db_transaction(app, {"sqlite:offline.db", {{query, {}}}});
    EXPECT_FALSE(r);
  }
  // Defensive mode: the schema stays read-only even where the pragma is taken.
  ok("execute", {{"db", db}, {"query", "PRAGMA writable_schema = ON"}});
  auto schema = sql("execute", {{"db", db}, {"query", "UPDATE sqlite_master SET sql = 'x'"}});
  EXPECT_FALSE(schema.ok);

  // The insert ahead of the control statement has to vanish as well. If COMMIT were let through,
  // the 1 would stay in the table and the count below would not be 0.
  for (const char* end : {"COMMIT", "END", "ROLLBACK", "BEGIN", "SAVEPOINT s", "RELEASE s"}) {
    SCOPED_TRACE(end);
    auto r = offline_store::offline_db_transaction(
        app, {"sqlite:offline.db", {{"INSERT INTO t VALUES (1)", {}}, {end, {}}, {"INSERT INTO t VALUES (2)", {}}}});
    EXPECT_FALSE(r);
  }
  // COMMIT would end the host's transaction, ATTACH would then run outside it, and BEGIN would
  // open a new one for the host's own commit to end.
  auto smuggled = offline_store::offline_db_transaction(
      app, {"sqlite:offline.db", {{"COMMIT", {}}, {"ATTACH '" + target + "' AS x", {}}, {"BEGIN", {}}}});
  EXPECT_FALSE(smuggled);
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_EQ(ok("select", {{"db", db}, {"query", "SELECT count(*) AS n FROM t"}})[0]["n"], 0);

  // What the page does need still works: its own transactions through the plugin, and lists.
  ok("execute", {{"db", db}, {"query", "BEGIN"}});
  ok("execute", {{"db", db}, {"query", "INSERT INTO t VALUES (3)"}});
  ok("execute", {{"db", db}, {"query", "COMMIT"}});
  ASSERT_TRUE(offline_store::offline_db_transaction(app, {"sqlite:offline.db", {{"INSERT INTO t VALUES (4)", {}}}}));
  // Counts the 3 from the plugin's transaction and the 4 from the list.
  EXPECT_EQ(ok("select", {{"db", db}, {"query", "SELECT count(*) AS n FROM t"}})[0]["n"], 2);
}

TEST_F(SqlPluginTest, DatabasePathsWithControlCharactersAreRefused) {
  // The explicit length of 20 keeps the zero byte and what follows it; built from the bare
  // literal, the string would end at "sqlite:a". A C function given the whole path would also stop
  // there and open "a", so that file must not exist afterwards.
  for (std::string db : {std::string("sqlite:a\0/../../x.db", 20), std::string("sqlite:a\n.db")}) {
    auto answer = sql("load", {{"db", db}});
    EXPECT_FALSE(answer.ok);
  }
  EXPECT_FALSE(fs::exists(config_dir() / "a"));
}
