// Page SQL that would hold the host: values too large to build, statements
// without end, answers larger than the host should hold. Each is answered
// within its limit, and the connection works on afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "host/plugin_sql/plugin_call.hpp"
#include "offline_store/offline_db.hpp"
#include "plugins/sql/sql_plugin.hpp"
#include "sqlite/sqlite.hpp"

namespace {

using plugin_test::Json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kEndless = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c)";

class SqlLimitsTest : public ::testing::Test {
 protected:
  plugin_test::TempHome home;
  shell::AppHandle app = plugin_test::make_app();
  const Json db = "sqlite:offline.db";

  shell::Plugin loaded(plugins::sql::QueryLimits limits) {
    shell::Plugin plugin = plugins::sql_plugin(limits);
    EXPECT_TRUE(plugin.setup(app));
    EXPECT_TRUE(plugin_test::call(app, plugin, "load", {{"db", db}}).ok);
    return plugin;
  }
  // The rejection text of a call that must fail, and how long it took.
  std::pair<std::string, Clock::duration> refused(const shell::Plugin& plugin, const char* cmd, Json args) {
    auto start = Clock::now();
    auto answer = plugin_test::call(app, plugin, cmd, std::move(args));
    auto took = Clock::now() - start;
    EXPECT_FALSE(answer.ok) << answer.value.dump().substr(0, 200);
    return {answer.value.is_string() ? answer.value.get<std::string>() : answer.value.dump(), took};
  }
  void still_answers(const shell::Plugin& plugin) {
    auto answer = plugin_test::call(app, plugin, "select", {{"db", db}, {"query", "SELECT 41 + 1 AS n"}});
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_EQ(answer.value, Json::parse(R"([{"n":42}])"));
  }
};

TEST_F(SqlLimitsTest, ValuesLargerThanTheLimitAreRefusedBeforeTheyAreBuilt) {
  auto plugin = loaded({});
  ASSERT_TRUE(plugin_test::call(app, plugin, "execute", {{"db", db}, {"query", "CREATE TABLE t (v)"}}).ok);
  const std::string too_big =
      "error returned from database: (code: 18) string or blob too big (the limit is 16777216 bytes)";
  struct Case {
    const char* name;
    const char* cmd;
    Json args;
  };
  const Case cases[] = {
      {"zeroblob", "select", {{"db", db}, {"query", "SELECT zeroblob(50000000) AS b"}}},
      {"randomblob", "select", {{"db", db}, {"query", "SELECT randomblob(20000000) AS b"}}},
      {"text made of a blob", "select", {{"db", db}, {"query", "SELECT hex(zeroblob(9000000)) AS h"}}},
      {"stored", "execute", {{"db", db}, {"query", "INSERT INTO t VALUES (zeroblob(50000000))"}}},
      {"bound",
       "execute",
       {{"db", db}, {"query", "INSERT INTO t VALUES ($1)"}, {"values", {std::string(17 * 1024 * 1024, 'x')}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [error, took] = refused(plugin, c.cmd, c.args);
    EXPECT_EQ(error, too_big);
    EXPECT_LT(took, 2s);
  }
  // A value under the limit still goes in and comes out whole.
  ASSERT_TRUE(
      plugin_test::call(app, plugin, "execute", {{"db", db}, {"query", "INSERT INTO t VALUES (zeroblob(100000))"}}).ok);
  auto sizes = plugin_test::call(app, plugin, "select", {{"db", db}, {"query", "SELECT length(v) AS n FROM t"}});
  EXPECT_EQ(sizes.value, Json::parse(R"([{"n":100000}])"));

  auto offline = offline_store::offline_db_transaction(
      app, {"sqlite:offline.db", {{"INSERT INTO t VALUES (zeroblob(50000000))", {}}}});
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error(), "Failed to execute offline DB statement: " + too_big);

  // Nor can the SQL text itself be made huge.
  std::string long_sql = "SELECT '" + std::string(2 * 1024 * 1024, 'a') + "'";
  auto [error, took] = refused(plugin, "select", {{"db", db}, {"query", long_sql}});
  EXPECT_TRUE(error.starts_with("error returned from database: (code: 18) ")) << error;
  still_answers(plugin);
}

TEST_F(SqlLimitsTest, AStatementWithoutEndIsStoppedAtTheDeadline) {
  auto plugin = loaded({.time = 300ms});
  ASSERT_TRUE(plugin_test::call(app, plugin, "execute", {{"db", db}, {"query", "CREATE TABLE t (x)"}}).ok);
  const std::string stopped = "the statement was stopped after running for 300 ms, the limit for one call";
  const std::string endless = kEndless;
  for (const char* cmd : {"select", "execute"}) {
    SCOPED_TRACE(cmd);
    std::string query = std::string(cmd) == "select" ? endless + " SELECT count(*) FROM c"
                                                     : "INSERT INTO t " + endless + " SELECT x FROM c WHERE x < 0";
    auto [error, took] = refused(plugin, cmd, {{"db", db}, {"query", query}});
    EXPECT_EQ(error, stopped);
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 3s);
    still_answers(plugin);  // the deadline ended with the call
  }

  // The offline store's list: stopped too, and rolled back whole.
  auto start = Clock::now();
  auto offline = offline_store::offline_db_transaction(
      app,
      {"sqlite:offline.db", {{"INSERT INTO t VALUES (1)", {}}, {"INSERT INTO t " + endless + " SELECT x FROM c", {}}}},
      300ms);
  EXPECT_LT(Clock::now() - start, 3s);
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error(), "Failed to execute offline DB statement: " + stopped);
  auto rows = plugin_test::call(app, plugin, "select", {{"db", db}, {"query", "SELECT count(*) AS n FROM t"}});
  EXPECT_EQ(rows.value, Json::parse(R"([{"n":0}])"));
}

TEST_F(SqlLimitsTest, AnAnswerLargerThanTheCapIsRefused) {
  auto plugin = loaded({.time = 10s, .answer_bytes = 1024 * 1024});
  const std::string larger = "the query's answer is larger than 1048576 bytes; select fewer rows or columns";
  const std::string endless = kEndless;
  struct Case {
    const char* name;
    std::string query;
  };
  const Case cases[] = {
      {"endless rows", endless + " SELECT x FROM c"},
      {"one wide row", "SELECT zeroblob(600000) AS b"},  // 1.2 MB as a list of byte values
      {"wide rows", endless + " SELECT x, hex(zeroblob(500)) AS pad FROM c LIMIT 2000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [error, took] = refused(plugin, "select", {{"db", db}, {"query", c.query}});
    EXPECT_EQ(error, larger);
    EXPECT_LT(took, 3s);
  }
  // Just under the cap is answered.
  auto fits =
      plugin_test::call(app, plugin, "select", {{"db", db}, {"query", endless + " SELECT x FROM c LIMIT 1000"}});
  ASSERT_TRUE(fits.ok) << fits.value.dump();
  EXPECT_EQ(fits.value.size(), 1000u);
  still_answers(plugin);
}

long peak_resident_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return -1;
}

// The answer is built as text: a 16 MB blob costs the host about its answer's
// size (2 bytes a zero byte), not a tree of one JSON value per byte.
TEST_F(SqlLimitsTest, AnswersCostAboutTheirOwnSize) {
  auto plugin = loaded({});
  long before = peak_resident_kb();
  plugin_test::Pending pending;
  std::size_t written = 0;
  shell::Invoke call{
      .command = "select",
      .args = {{"db", db}, {"query", "SELECT zeroblob(16000000) AS b"}},
      .body = {},
      .raw_body = false,
      .origin = {},
      .scope = {},
      .webview = nullptr,
      .resolver = shell::Resolver([&written, inner = pending.resolver()](bool ok, shell::InvokeResponse v) {
        if (auto* text = std::get_if<shell::JsonText>(&v)) written = text->text.size();
        inner.resolve(Json(ok));  // the text is not parsed here: that would cost the tree
      })};
  ASSERT_TRUE(plugin.handler(app, call));
  auto answer = pending.wait(30s);
  ASSERT_TRUE(answer && answer->value == Json(true));
  EXPECT_EQ(written, std::string(R"([{"b":[]}])").size() + 16000000 * 2 - 1);
  long grown_mb = (peak_resident_kb() - before) / 1024;
  // The blob itself (16 MB) and the text (32 MB, with room to grow); a tree would be over 500 MB.
  EXPECT_LT(grown_mb, 160) << "peak grew by " << grown_mb << " MB";
}

// The text is the JSON the page parses: escapes, invalid UTF-8, number forms, a
// name given twice.
TEST(RowsJson, WritesWhatTheJsonWriterWould) {
  plugin_test::TempHome home;
  auto db = sqlite::open_database(home.root() / "rows.db");
  ASSERT_TRUE(db) << db.error();
  struct Case {
    const char* query;
    const char* text;
  };
  const Case cases[] = {
      {"SELECT 1 AS i, -9223372036854775808 AS m, 1.0 AS f, 2.5 AS h, 1e300 AS e, 9e999 AS inf, NULL AS n",
       R"([{"i":1,"m":-9223372036854775808,"f":1.0,"h":2.5,"e":1e+300,"inf":null,"n":null}])"},
      {"SELECT 'a\"b\\c' || char(10, 9, 1, 31, 127) || 'é€😀' AS s",
       "[{\"s\":\"a\\\"b\\\\c\\n\\t\\u0001\\u001f\x7f\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"}]"},
      {"SELECT CAST(x'61ff62c0af' AS TEXT) AS bad",
       "[{\"bad\":\"a\xef\xbf\xbd"
       "b\xef\xbf\xbd\xef\xbf\xbd\"}]"},
      {"SELECT x'00ff10' AS b, x'' AS e", R"([{"b":[0,255,16],"e":[]}])"},
      {"SELECT 1 AS a, 2 AS a, 3 AS \"q\"\"k\"", R"([{"a":2,"q\"k":3}])"},
      {"SELECT 1 WHERE 0", "[]"},
      {"SELECT 1 AS x UNION ALL SELECT 2", R"([{"x":1},{"x":2}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto stmt = sqlite::prepare(db->get(), c.query);
    ASSERT_TRUE(stmt) << stmt.error();
    auto text = sqlite::rows_json(db->get(), stmt->get(), 1 << 20);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, c.text);
    EXPECT_FALSE(Json::parse(*text, nullptr, false).is_discarded());
  }
}

}  // namespace
