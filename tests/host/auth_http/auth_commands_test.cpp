// The token commands as the page calls them: through the program's command
// table, on the real task runtime, against the loopback back end.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "auth_http/token_store.hpp"
#include "fakes/fake_backend.hpp"
#include "host/app/call_support.hpp"
#include "host/auth_http/refresh_support.hpp"
#include "host/auth_http/test_support.hpp"
#include "shell/app_core.hpp"

namespace auth_http {
namespace {

using app_test::call_and_wait;
using auth_http_test::access_token;
using auth_http_test::refresh_reply;
using auth_http_test::StderrCapture;
using auth_http_test::TempDir;
using shell::Json;
using velmora_fakes::kRefreshPath;
using namespace std::chrono_literals;

// Gives each test its own directory, app and back end. backend_ is declared after the app and the
// state, so it is destroyed before them; the destructor body has to stop the scheduler while all
// of them still exist.
class AuthCommands : public ::testing::Test {
 protected:
  // The members are all built when the body runs, so backend_ can already give its address. The
  // context is filled in before any command is called.
  AuthCommands() : app_(app_test::make_app()) {
    app_.core()->context.version = "1.4.2";
    app_.core()->context.api_bases = {backend_.api_base()};
    state_ = app_.try_state<AuthState>();
    StderrCapture quiet;
    load_auth_token_store(*state_, tmp_.path() / "data", tmp_.path() / "state");
    // Token expiries are given in seconds, while the expiresAt the page receives is in
    // milliseconds. A token made with now_s_ + 7200 is therefore expected back as (now_s_ + 7200)
    // * 1000.
    now_s_ = unix_time_ms() / 1000;
  }
  ~AuthCommands() override { (void)cancel_refresh_scheduler(*state_->scheduler); }

  std::filesystem::path token_file() const { return tmp_.path() / "data" / "auth-tokens.json"; }
  app_test::Answer call(const std::string& command, Json args = Json::object()) {
    return call_and_wait(app_, command, std::move(args));
  }
  // No email is sent, which is why the stored pair is expected to answer email as null.
  Json store_request(const std::string& token, const std::string& refresh) const {
    return Json{
        {"request",
         {{"token", token}, {"refreshToken", refresh}, {"userId", "u-1"}, {"apiBaseUrl", backend_.api_base()}}}};
  }
  Json base_request() const { return Json{{"request", {{"apiBaseUrl", backend_.api_base()}}}}; }

  TempDir tmp_;
  shell::AppHandle app_;
  std::shared_ptr<AuthState> state_;
  velmora_fakes::FakeBackend backend_;
  std::int64_t now_s_ = 0;
};

// For one account the pair that expires later wins: a token with 3600 seconds left does not
// replace one with 7200, and the caller gets the kept pair back. Another account replaces it
// regardless, here with only 60 seconds left.
TEST_F(AuthCommands, StoredPairIsAnsweredAndALaterSameAccountPairIsKept) {
  EXPECT_EQ(call("get_stored_auth_tokens").value, Json(nullptr));
  const std::string later = access_token("u-1", now_s_ + 7200, "later");
  auto stored = call("store_auth_tokens", store_request(later, "R-1"));
  ASSERT_TRUE(stored.ok) << stored.value;
  const Json expected = {{"token", later},  {"refreshToken", "R-1"}, {"expiresAt", (now_s_ + 7200) * 1000},
                         {"userId", "u-1"}, {"email", nullptr},      {"apiBaseUrl", backend_.api_base()}};
  EXPECT_EQ(stored.value, expected);
  EXPECT_EQ(call("get_stored_auth_tokens").value, expected);
  // The members in the promised order, not sorted by name.
  const std::string ordered = fmt::format(
      R"({{"token":"{}","refreshToken":"R-1","expiresAt":{},"userId":"u-1","email":null,"apiBaseUrl":"{}"}})", later,
      (now_s_ + 7200) * 1000, backend_.api_base());
  EXPECT_EQ(stored.text, ordered);
  EXPECT_EQ(call("get_stored_auth_tokens").text, ordered);
  EXPECT_EQ(call("get_auth_token", base_request()).text, ordered);

  // Compared after the older pair is offered, to show that the kept pair is also unchanged on
  // disk.
  const std::string file_before = auth_http_test::read_file(token_file());
  auto older = call("store_auth_tokens", store_request(access_token("u-1", now_s_ + 3600, "older"), "R-0"));
  ASSERT_TRUE(older.ok) << older.value;
  EXPECT_EQ(older.value, expected);
  EXPECT_EQ(auth_http_test::read_file(token_file()), file_before);

  auto other = call("store_auth_tokens", store_request(access_token("u-2", now_s_ + 60, "other"), "R-9"));
  ASSERT_TRUE(other.ok) << other.value;
  EXPECT_EQ(other.value["refreshToken"], "R-9");
  EXPECT_EQ(call("get_stored_auth_tokens").value["refreshToken"], "R-9");
}

TEST_F(AuthCommands, RefusedRefreshDeletesTheFileAndTheNextCallNeedsASignIn) {
  backend_.script_refresh({{401, R"({"message":"expired"})"}});
  // The token expired a second ago, so the next get_auth_token has to go to the back end and meets
  // the scripted 401.
  ASSERT_TRUE(call("store_auth_tokens", store_request(access_token("u-1", now_s_ - 1), "R-1")).ok);
  ASSERT_TRUE(std::filesystem::exists(token_file()));

  auto refused = call("get_auth_token", base_request());
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, Json("AUTH_SESSION_EXPIRED: Session expired. Please log in again."));
  EXPECT_FALSE(std::filesystem::exists(token_file()));
  EXPECT_EQ(backend_.requests(kRefreshPath).size(), 1u);
  EXPECT_EQ(backend_.requests(kRefreshPath)[0].header("X-App-Version"), "1.4.2");

  auto after = call("get_auth_token", base_request());
  EXPECT_FALSE(after.ok);
  EXPECT_EQ(after.value, Json("AUTH_REQUIRED: Authentication required"));
  // The count stays at 1: with the session gone, the second call fails without a request.
  EXPECT_EQ(backend_.requests(kRefreshPath).size(), 1u);
}

TEST_F(AuthCommands, ConcurrentCallsShareOneRefreshAndAValidTokenNeedsNoBaseUrl) {
  const std::string fresh = access_token("u-1", now_s_ + 3600, "fresh");
  // The reply is held back for 300 ms, so the refresh is still under way while the other calls
  // come in.
  backend_.script_refresh({{200, refresh_reply(fresh, "R-2"), "application/json", 300ms}});
  ASSERT_TRUE(call("store_auth_tokens", store_request(access_token("u-1", now_s_ - 1), "R-1")).ok);

  std::vector<app_test::Dispatched> calls;
  // dispatch returns without waiting for the answer. With call_and_wait the ten calls would run in
  // turn, and the later ones would simply find the fresh token.
  for (int i = 0; i < 10; ++i) {
    calls.push_back(app_test::dispatch(app::app_command_table(), app_, "get_auth_token", base_request()));
  }
  std::vector<app_test::Answer> answers;
  for (auto& d : calls) answers.push_back(d.log->wait(10s).value_or(app_test::Answer{}));
  for (const auto& a : answers) {
    ASSERT_TRUE(a.ok) << a.value;
    EXPECT_EQ(a.value, answers.front().value);
  }
  EXPECT_EQ(answers.front().value["token"], fresh);
  EXPECT_EQ(backend_.requests(kRefreshPath).size(), 1u);

  // The new token lives an hour: no base URL, no request.
  auto valid = call("get_auth_token", Json{{"request", Json::object()}});
  ASSERT_TRUE(valid.ok) << valid.value;
  EXPECT_EQ(valid.value["token"], fresh);
  EXPECT_EQ(backend_.requests(kRefreshPath).size(), 1u);

  // refresh_auth_token posts whatever the expiry.
  backend_.script_refresh({{200, refresh_reply(access_token("u-1", now_s_ + 3600, "again"), "R-3")}});
  // The stored token still has about an hour left, yet the refresh token moves from R-2 to R-3. A
  // null apiBaseUrl is accepted here.
  auto again = call("refresh_auth_token", Json{{"request", {{"apiBaseUrl", nullptr}}}});
  ASSERT_TRUE(again.ok) << again.value;
  EXPECT_EQ(again.value["refreshToken"], "R-3");
}

TEST_F(AuthCommands, SchedulerStartStopAndClear) {
  // The token is valid for an hour, so starting the scheduler gives no cause for an immediate
  // refresh. The last check of the test relies on this when it expects no request at all.
  ASSERT_TRUE(call("store_auth_tokens", store_request(access_token("u-1", now_s_ + 3600), "R-1")).ok);
  auto started = call("start_auth_refresh_scheduler", base_request());
  ASSERT_TRUE(started.ok) << started.value;
  EXPECT_EQ(started.value, Json(nullptr));
  // The slot holds a value while a scheduler is running. The lock is a temporary that ends with
  // this statement; keeping it in a variable could block the stop command that follows.
  EXPECT_TRUE((*state_->scheduler->lock())->has_value());

  auto stopped = call("stop_auth_refresh_scheduler");
  ASSERT_TRUE(stopped.ok) << stopped.value;
  EXPECT_EQ(stopped.value, Json(nullptr));
  EXPECT_FALSE((*state_->scheduler->lock())->has_value());

  ASSERT_TRUE(call("start_auth_refresh_scheduler", base_request()).ok);
  // Called with the scheduler running, to show that clearing stops it as well as removing the file
  // and the tokens in memory.
  auto cleared = call("clear_auth_tokens");
  ASSERT_TRUE(cleared.ok) << cleared.value;
  EXPECT_EQ(cleared.value, Json(nullptr));
  EXPECT_FALSE((*state_->scheduler->lock())->has_value());
  EXPECT_FALSE(std::filesystem::exists(token_file()));
  EXPECT_EQ(call("get_stored_auth_tokens").value, Json(nullptr));
  // Clearing again, with no tokens and no file left, is still a success.
  EXPECT_TRUE(call("clear_auth_tokens").ok);
  EXPECT_TRUE(backend_.requests().empty());
}

}  // namespace
}  // namespace auth_http
