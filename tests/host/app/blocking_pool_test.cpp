// A back end that holds its replies must not stop file and SQL calls: sends to
// the back end wait on a pool of their own, apart from the blocking pool.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/command_table.hpp"
#include "auth_http/auth_state.hpp"
#include "fakes/fake_backend.hpp"
#include "host/app/call_support.hpp"
#include "host/plugin_fs/fs_fixture.hpp"
#include "plugins/sql/sql_plugin.hpp"
#include "shell/runtime.hpp"

namespace {

using namespace std::chrono_literals;
using plugin_test::Json;

// Replies held until the test lets them go (also when it fails half-way).
class Gate {
 public:
  ~Gate() { open(); }
  void wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return open_; });
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

class BlockingPoolTest : public fs_test::FsPluginTest {};

TEST_F(BlockingPoolTest, FileAndSqlCallsAnswerWhileMoreBackEndCallsThanBlockingThreadsAreHeld) {
  velmora_fakes::FakeBackend backend;
  Gate gate;  // destroyed before the fake, whose workers it holds
  backend.handle("GET", "/api/held", [&](const velmora_fakes::RecordedRequest&) {
    gate.wait();
    return velmora_fakes::Reply{200, R"({"held":true})"};
  });
  app.core()->context.api_bases = {backend.api_base()};
  app.manage(std::make_shared<auth_http::AuthState>());
  shell::Plugin sql = plugins::sql_plugin();
  ASSERT_TRUE(sql.setup(app));
  fs_test::spit(app_data() / "notes.txt", "still here");

  const unsigned stalled = shell::TaskRuntime::blocking_threads() + 1;
  std::vector<std::shared_ptr<app_test::AnswerLog>> held;
  for (unsigned i = 0; i < stalled; ++i) {
    Json request{{"apiBaseUrl", backend.api_base()}, {"endpoint", "/held"}, {"method", "GET"}, {"requiresAuth", false}};
    auto d = app_test::dispatch(app::app_command_table(), app, "host_api_request", {{"request", std::move(request)}});
    ASSERT_TRUE(d.taken);
    held.push_back(d.log);
  }
  // As many as the blocking pool has threads are at the back end, none answered.
  ASSERT_TRUE(backend.wait_for_requests("/api/held", stalled - 1, 20s));
  for (const auto& log : held) EXPECT_FALSE(log->now().has_value());

  auto read = call("read_text_file", {{"path", "notes.txt"}, {"options", {{"baseDir", "AppData"}}}});
  EXPECT_TRUE(read.ok) << read.value.dump();
  EXPECT_EQ(read.value, Json("still here"));
  auto loaded = plugin_test::call(app, sql, "load", {{"db", "sqlite:pool.db"}});
  EXPECT_TRUE(loaded.ok) << loaded.value.dump();
  auto rows = plugin_test::call(app, sql, "select", {{"db", "sqlite:pool.db"}, {"query", "SELECT 1 AS one"}});
  EXPECT_TRUE(rows.ok) << rows.value.dump();
  EXPECT_EQ(rows.value, Json::array({{{"one", 1}}}));
  // Nor do back-end calls queue behind each other.
  EXPECT_TRUE(backend.wait_for_requests("/api/held", stalled, 20s))
      << backend.requests("/api/held").size() << " of " << stalled << " calls reached the back end";

  gate.open();
  for (const auto& log : held) {
    auto answer = log->wait(20s);
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->ok) << answer->value.dump();
    EXPECT_EQ(answer->value, Json({{"held", true}}));
  }
}

}  // namespace
