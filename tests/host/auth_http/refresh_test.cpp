/*
 * Runs refresh_auth_tokens against a scripted fake back end and checks its retries, error strings,
 * locking and stopping. A typical test seeds an expired record, scripts the replies, runs the
 * refresh, then compares the result with the stored pair and with the requests the back end
 * received. Seeding and scripting come before the call, because the refresh compares its snapshot
 * with the stored pair before it posts. The first test measures real pauses; the others pass a
 * virtual clock, so retry pauses cost no real time.
 */
#include "auth_http/refresh.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "auth_http/jwt_claims.hpp"
#include "host/auth_http/refresh_support.hpp"

namespace auth_http {
namespace {

using auth_http_test::access_token;
using auth_http_test::anonymous_token;
using auth_http_test::AuthFixture;
using auth_http_test::refresh_reply;
using auth_http_test::VirtualTime;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using velmora_fakes::kRefreshPath;
using velmora_fakes::Reply;
using namespace std::chrono_literals;

// Holds the virtual clock, the instant the tests count from, and one expired record for user u-1.
// With auto_advance on, retry pauses end without help from the test and can be read back through
// slept().
class Refresh : public AuthFixture {
 protected:
  // The start time is a whole second because token expiry is in seconds while records use
  // milliseconds. With now_ = 1,700,000,000,000 the token expires at 1,699,999,990 s and the
  // record at 1,699,999,990,000 ms, which is the same instant.
  Refresh() {
    now_ = auth_http_test::whole_second_now_ms();
    time_ = std::make_shared<VirtualTime>(now_, /*auto_advance=*/true);
    // Its base URL differs from the back end's, so a test can tell whether a result kept the
    // stored base or took the one passed in.
    record_ = AuthTokenData{access_token("u-1", now_ / 1000 - 10, "old"),
                            "R-1",
                            now_ - 10'000,
                            "u-1",
                            "rider@example.test",
                            "https://stored.example.test/api"};
  }

  // The snapshot is passed apart from the stored state, so a test can make the two disagree.
  // Without a base the back end's own is used, and without a custom environment the virtual clock.
  TokenResult refresh(const AuthTokenData& snapshot, std::optional<std::string> base = std::nullopt,
                      AuthEnv* custom = nullptr) {
    return run(
        refresh_auth_tokens(custom ? *custom : env(time_), state_, snapshot, base.value_or(backend_.api_base())));
  }

  std::int64_t now_ = 0;
  std::shared_ptr<VirtualTime> time_;
  AuthTokenData record_;
};

// Server errors in real time: three attempts, 1 s and 2 s apart, then the last failure.
TEST_F(Refresh, ThreeServerErrorsMakeThreeSpacedAttemptsAndLeaveTheRecord) {
  seed(record_);
  // The three bodies differ so that the expected error, which ends in busy-3, shows that the last
  // failure is the one reported.
  backend_.script_refresh(
      {{500, "busy-1", "text/plain"}, {500, "busy-2", "text/plain"}, {500, "busy-3", "text/plain"}});
  AuthEnv real = env();  // the steady sleeper, not virtual time
  auto result = refresh(record_, std::nullopt, &real);

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "AUTH_TRANSIENT: Token refresh failed with status 500: busy-3");
  const auto posts = backend_.requests(kRefreshPath);
  ASSERT_EQ(posts.size(), 3u);
  // The count without a path filter is also three, so no request went to another route.
  EXPECT_EQ(backend_.requests().size(), 3u);
  // Measures from one arrival at the back end to the next. The lower bounds are the pauses
  // themselves; the upper bounds leave 600 ms for the request and scheduling.
  const auto gap = [&](std::size_t i) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(posts[i + 1].received - posts[i].received);
  };
  EXPECT_GE(gap(0), 1000ms);
  EXPECT_LT(gap(0), 1600ms);
  EXPECT_GE(gap(1), 2000ms);
  EXPECT_LT(gap(1), 2600ms);

  const std::regex correlation("native-[0-9a-f]+-[0-9a-f]+");
  std::set<std::string> ids;
  for (const auto& post : posts) {
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.body, R"({"refreshToken":"R-1"})");
    // The refresh token in the body is the credential here; the expired access token is not sent
    // along.
    EXPECT_FALSE(post.has_header("Authorization"));
    EXPECT_EQ(post.header("Content-Type"), "application/json");
    EXPECT_EQ(post.header("Accept"), "*/*");
    EXPECT_EQ(post.header("X-App-Version"), "1.4.2");
    EXPECT_EQ(post.header("X-App-Platform"), "linux");
    EXPECT_TRUE(std::regex_match(post.header("X-Correlation-ID"), correlation)) << post.header("X-Correlation-ID");
    ids.insert(post.header("X-Correlation-ID"));
  }
  EXPECT_EQ(ids.size(), 3u);  // one fresh identifier per attempt
  // Failed attempts must not cost the user the session: the record stays as it was, and the lock
  // is released for the next caller.
  EXPECT_EQ(stored(), record_);
  EXPECT_EQ(reloaded(), record_);
  EXPECT_TRUE(refresh_lock_free());
}

// The table fixes three groups. 400 and 401 refuse the refresh token and sign the user out without
// a further attempt. Other error statuses are retried up to three attempts. A success status with
// an unusable body fails at once as transient and keeps the record.
TEST_F(Refresh, OutcomesOfTheBackEndsReplies) {
  const std::string fresh = access_token("u-1", now_ / 1000 + 3600, "new");
  struct Case {
    const char* name;
    // The last reply repeats when the attempts outnumber the replies: the 404 row scripts one
    // reply and still expects three posts.
    std::vector<Reply> replies;
    std::size_t posts;
    // Pauses lie between attempts, so a row has one fewer pause than posts.
    std::vector<std::chrono::milliseconds> pauses;
    std::string error;  // empty: success; a trailing "*" matches any rest
    bool signed_out;
  };
  // Take "503 then 401": the first attempt gets 503 and pauses 1000 ms, the second gets 401 and
  // ends the refresh, so there are two posts and the 2000 ms pause is not reached.
  const Case cases[] = {
      {"401 signs out at once",
       {{401, R"({"message":"invalid"})"}},
       1,
       {},
       "AUTH_SESSION_EXPIRED: Session expired. Please log in again.",
       true},
      {"400 with an empty body is the same",
       {{400, ""}},
       1,
       {},
       "AUTH_SESSION_EXPIRED: Session expired. Please log in again.",
       true},
      {"503 then 401",
       {{503, "later"}, {401, ""}},
       2,
       {1000ms},
       "AUTH_SESSION_EXPIRED: Session expired. Please log in again.",
       true},
      {"two failures then success",
       {{500, "x"}, {502, "y"}, {200, refresh_reply(fresh, "R-2")}},
       3,
       {1000ms, 2000ms},
       "",
       false},
      {"404 is retried like a server error",
       {{404, "no route"}},
       3,
       {1000ms, 2000ms},
       "AUTH_TRANSIENT: Token refresh failed with status 404: no route",
       false},
      {"403, 408 and 429 too",
       {{403, "a"}, {408, "b"}, {429, "slow down"}},
       3,
       {1000ms, 2000ms},
       "AUTH_TRANSIENT: Token refresh failed with status 429: slow down",
       false},
      {"a reply that is no JSON is not retried",
       {{200, "<html>", "text/html"}},
       1,
       {},
       "AUTH_TRANSIENT: Failed to parse token refresh response: *",
       false},
      {"204 without a body", {{204, ""}}, 1, {}, "AUTH_TRANSIENT: Failed to parse token refresh response: *", false},
      {"token as a number",
       {{200, R"({"token":5,"refreshToken":"R-2"})"}},
       1,
       {},
       "AUTH_TRANSIENT: Refresh response did not include an access token",
       false},
      {"token null",
       {{200, R"({"token":null,"refreshToken":"R-2"})"}},
       1,
       {},
       "AUTH_TRANSIENT: Refresh response did not include an access token",
       false},
      {"a reply that is not an object",
       {{200, R"(["t","r"])"}},
       1,
       {},
       "AUTH_TRANSIENT: Refresh response did not include an access token",
       false},
      {"no refresh token",
       {{200, R"({"token":"t"})"}},
       1,
       {},
       "AUTH_TRANSIENT: Refresh response did not include a refresh token",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new back end and clock for each row start the request and pause records empty. The state
    // is shared between rows, so the record is seeded again after a row that replaced or removed
    // it.
    velmora_fakes::FakeBackend backend;
    auto time = std::make_shared<VirtualTime>(now_, true);
    seed(record_);
    RefreshLoopHandle loop;
    // The token is taken before the handle is moved into the scheduler slot. It shares the stop
    // state, so it can still be asked after a sign-out has removed the handle.
    const auto loop_stop = loop.stop.get_token();
    (*state_.scheduler->lock())->emplace(std::move(loop));
    backend.script_refresh(c.replies);
    // The new back end has its own port and therefore its own origin, which must be allowed or the
    // refresh would be refused before any request.
    allow(backend.api_base());

    auto result = run(refresh_auth_tokens(env(time), state_, record_, backend.api_base()));

    EXPECT_EQ(backend.requests(kRefreshPath).size(), c.posts);
    EXPECT_EQ(time->slept(), c.pauses);
    EXPECT_TRUE(refresh_lock_free());
    if (c.error.empty()) {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(result->token, fresh);
      EXPECT_EQ(stored(), *result);
    } else {
      ASSERT_FALSE(result.has_value());
      if (c.error.ends_with('*')) {
        // Only the text before the asterisk is compared, which leaves the JSON parser's own
        // wording open.
        EXPECT_THAT(result.error(), StartsWith(c.error.substr(0, c.error.size() - 1)));
      } else {
        EXPECT_EQ(result.error(), c.error);
      }
      if (c.signed_out) {
        // A sign-out has to remove both the pair in memory and its file; a file left behind could
        // bring the session back at the next load.
        EXPECT_EQ(stored(), std::nullopt);
        EXPECT_FALSE(std::filesystem::exists(token_file()));
      } else {
        EXPECT_EQ(stored(), record_);
        EXPECT_EQ(reloaded(), record_);
      }
    }
    // Only a refused refresh token ends the loop.
    EXPECT_EQ(loop_stop.stop_requested(), c.signed_out);
    // A sign-out also empties the scheduler slot. In the other rows the handle is still there and
    // is cancelled below, before the next row puts in its own.
    EXPECT_EQ((*state_.scheduler->lock())->has_value(), !c.signed_out);
    (void)cancel_refresh_scheduler(*state_.scheduler);
  }
}

// The new access token names another subject on purpose: the user id and e-mail come from the
// stored record, while the base URL comes from the call.
TEST_F(Refresh, NewRecordKeepsTheStoredUserAndTakesTheConfiguredBaseUrl) {
  seed(record_);
  const std::string fresh = access_token("someone-else", now_ / 1000 + 7200, "new");
  backend_.script_refresh({{200, refresh_reply(fresh, "R-2")}});
  const std::string base = backend_.api_base() + "/";  // the join drops the extra slash

  auto result = refresh(record_, base);

  ASSERT_TRUE(result.has_value()) << result.error();
  // The expiry is the token's own, turned from seconds into milliseconds: with now_ =
  // 1,700,000,000,000 it is 1,700,007,200 s, stored as 1,700,007,200,000.
  const AuthTokenData expected{
      fresh, "R-2", (now_ / 1000 + 7200) * 1000, "u-1", "rider@example.test", backend_.api_base()};
  EXPECT_EQ(*result, expected);
  EXPECT_EQ(stored(), expected);
  EXPECT_EQ(reloaded(), expected);
  ASSERT_EQ(backend_.requests(kRefreshPath).size(), 1u);
}

// Both bases lead to the same listener, one of them through the name localhost. Neither origin has
// been allowed, so the call fails before anything is sent, and the listener sees no request at
// all.
TEST_F(Refresh, ARefreshTokenGoesToNoOtherOrigin) {
  velmora_fakes::FakeBackend listener;
  seed(record_);
  for (const std::string& base :
       {listener.api_base(), "http://localhost:" + std::to_string(listener.port()) + "/api"}) {
    SCOPED_TRACE(base);
    auto result = refresh(record_, base);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), kApiBaseNotAllowed);
  }
  EXPECT_TRUE(listener.requests().empty());
  EXPECT_TRUE(backend_.requests().empty());
  EXPECT_EQ(stored(), record_);
}

// A 307 asks the client to repeat the same method and body, so following it would hand the refresh
// token to the other origin. It counts as a failed status instead and is retried like one, hence
// three posts.
TEST_F(Refresh, ARedirectToAnotherOriginDoesNotCarryTheRefreshTokenThere) {
  velmora_fakes::FakeBackend elsewhere;
  // The other server would answer with a valid pair, so a followed redirect would show up as a
  // successful refresh.
  elsewhere.script("POST", std::string(kRefreshPath), {{200, refresh_reply(access_token("u-1", 0, "x"), "R-9")}});
  seed(record_);
  backend_.script_refresh(
      {{307, "", "text/plain", 0ms, {{"Location", elsewhere.origin() + std::string(kRefreshPath)}}}});
  auto result = refresh(record_);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "AUTH_TRANSIENT: Token refresh failed with status 307: ");
  EXPECT_EQ(backend_.requests(kRefreshPath).size(), 3u);
  EXPECT_TRUE(elsewhere.requests().empty());
  EXPECT_EQ(stored(), record_);
}

// The token is an opaque string with no expiry to read, so one hour is counted from the clock. The
// first attempt succeeds, so no pause has moved that clock.
TEST_F(Refresh, AccessTokenWithoutExpiryLivesAnHourFromTheRefresh) {
  seed(record_);
  backend_.script_refresh({{200, R"({"token":"opaque-token","refreshToken":"R-2"})"}});
  auto result = refresh(record_);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->expires_at, time_->unix_ms() + 3'600'000);
}

TEST_F(Refresh, TransportFailuresAndTimeLimitsAreRetriedThenTransient) {
  seed(record_);
  // A port nobody listens on.
  std::string closed_base;
  {
    // The back end is destroyed at the end of this block, which frees its port and leaves an
    // address that refuses connections.
    velmora_fakes::FakeBackend gone;
    closed_base = gone.api_base();
  }
  // Allowed so that the failure comes from the connection and not from the origin check.
  allow(closed_base);
  auto result = refresh(record_, closed_base);
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error(), StartsWith("AUTH_TRANSIENT: Token refresh request failed: "));
  EXPECT_THAT(time_->slept(), ElementsAre(1000ms, 2000ms));

  // Each attempt has its own time limit.
  backend_.script_refresh({{200, refresh_reply("late", "R-2"), "application/json", 3000ms}});
  // The reply takes 3000 ms and the limit is 300 ms. The limit runs in real time even though the
  // pauses are virtual.
  AuthEnv short_limit = env(time_);
  short_limit.refresh_request_timeout = 300ms;
  const auto started = std::chrono::steady_clock::now();
  result = refresh(record_, std::nullopt, &short_limit);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error(), StartsWith("AUTH_TRANSIENT: Token refresh request failed: "));
  EXPECT_THAT(result.error(), HasSubstr("timed out"));
  EXPECT_EQ(backend_.requests(kRefreshPath).size(), 3u);
  // Three attempts of 300 ms take about 900 ms. The bound lies below the 3000 ms of a single full
  // reply, so an attempt that waited for its reply would fail here.
  EXPECT_LT(took, 2500ms);
  EXPECT_EQ(stored(), record_);
}

// When the stored pair is no longer the snapshot, the user ids decide. The same id means someone
// else already refreshed, and the stored pair is returned; a different id, or none on either side,
// counts as an account change. No case sends a request.
TEST_F(Refresh, ChangedStoredPairIsComparedWithTheSnapshot) {
  const AuthTokenData newer{
      access_token("u-1", now_ / 1000 + 3600, "newer"), "R-9", now_ + 3'600'000, "u-1", std::nullopt, std::nullopt};
  const AuthTokenData other{
      access_token("u-2", now_ / 1000 + 3600), "R-7", now_ + 3'600'000, "u-2", std::nullopt, std::nullopt};
  // These two differ only in tokens and expiry. Without user ids nothing shows that they belong to
  // the same account, so the refresh must not hand one out for the other.
  const AuthTokenData anon_old{
      anonymous_token(now_ / 1000 - 5, "a"), "R-1", now_ - 5000, std::nullopt, std::nullopt, std::nullopt};
  const AuthTokenData anon_new{
      anonymous_token(now_ / 1000 + 3600, "b"), "R-2", now_ + 3'600'000, std::nullopt, std::nullopt, std::nullopt};
  struct Case {
    const char* name;
    std::optional<AuthTokenData> stored;
    AuthTokenData snapshot;
    std::string error;  // empty: the stored record comes back
  };
  const Case cases[] = {
      {"same account refreshed meanwhile", newer, record_, ""},
      {"another account stored meanwhile", other, record_, "AUTH_REQUIRED: Account changed during refresh"},
      {"tokens without user identifiers differ", anon_new, anon_old, "AUTH_REQUIRED: Account changed during refresh"},
      {"nothing stored", std::nullopt, record_, "AUTH_REQUIRED: Authentication required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Sets the state directly, because one row needs it empty.
    ASSERT_TRUE(set_auth_tokens_state(*state_.tokens, c.stored).has_value());
    auto result = refresh(c.snapshot);
    if (c.error.empty()) {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(*result, *c.stored);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.error);
    }
    EXPECT_EQ(stored(), c.stored);
    EXPECT_TRUE(refresh_lock_free());
  }
  EXPECT_TRUE(backend_.requests().empty());
}

// The test holds the lock so that both callers queue with the same old snapshot. Once it is
// released, one of them posts and stores R-2; the other then finds a newer pair for u-1 and
// returns it without a request of its own.
TEST_F(Refresh, WaitsForTheLockAndQueuedCallersShareOneRequest) {
  seed(record_);
  const std::string fresh = access_token("u-1", now_ / 1000 + 3600, "new");
  backend_.script_refresh({{200, refresh_reply(fresh, "R-2")}});
  auto held = state_.refresh_lock->try_lock();
  ASSERT_TRUE(held.has_value());
  auto first = start(refresh_auth_tokens(env(time_), state_, record_, backend_.api_base()));
  auto second = start(refresh_auth_tokens(env(time_), state_, record_, backend_.api_base()));
  // The wait is in real time and gives a caller that ignored the lock the chance to finish or
  // post.
  EXPECT_EQ(first.wait_for(200ms), std::future_status::timeout);
  EXPECT_TRUE(backend_.requests().empty());
  held->unlock();

  const auto a = first.get();
  const auto b = second.get();
  ASSERT_TRUE(a.has_value()) << a.error();
  ASSERT_TRUE(b.has_value()) << b.error();
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(a->token, fresh);
  EXPECT_EQ(backend_.requests(kRefreshPath).size(), 1u);
}

// As above, but without user ids: the first caller turns R-1 into R-2, and the second, still
// holding the R-1 snapshot, cannot tell this from a new account. The callers must queue in order,
// since the checks expect the first to succeed and the second to fail.
TEST_F(Refresh, QueuedCallerWithoutUserIdentifierSeesAnAccountChange) {
  const AuthTokenData anon{
      anonymous_token(now_ / 1000 - 5, "a"), "R-1", now_ - 5000, std::nullopt, std::nullopt, std::nullopt};
  seed(anon);
  backend_.script_refresh({{200, refresh_reply(anonymous_token(now_ / 1000 + 3600, "b"), "R-2")}});
  auto held = state_.refresh_lock->try_lock();
  auto first = start_in_order(refresh_auth_tokens(env(time_), state_, anon, backend_.api_base()));
  auto second = start_in_order(refresh_auth_tokens(env(time_), state_, anon, backend_.api_base()));
  held->unlock();
  EXPECT_TRUE(first.get().has_value());
  const auto b = second.get();
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error(), "AUTH_REQUIRED: Account changed during refresh");
  EXPECT_EQ(backend_.requests(kRefreshPath).size(), 1u);
}

TEST_F(Refresh, UnwritableTokenFileFailsWithoutCodeAndKeepsThePreviousPair) {
  seed(record_);
  // A folder where the file should be: every write of it fails.
  std::filesystem::remove(token_file());
  std::filesystem::create_directory(token_file());
  // The child keeps the folder from being empty, so a plain remove or a rename over it fails too.
  std::filesystem::create_directory(token_file() / "keep");
  backend_.script_refresh({{200, refresh_reply(access_token("u-1", now_ / 1000 + 3600), "R-2")}});

  auto result = refresh(record_);

  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error(), StartsWith("Failed to persist auth tokens: "));
  // The back end has already answered with a new pair, yet the pair in memory stays the old one,
  // so a failed save does not leave the new tokens in use.
  EXPECT_EQ(stored(), record_);
  EXPECT_TRUE(refresh_lock_free());
}

TEST_F(Refresh, StopAbandonsTheRefreshAtItsNextWait) {
  seed(record_);
  backend_.script_refresh({{503, "busy"}});
  auto time = std::make_shared<VirtualTime>(now_);  // pauses wait for the test
  std::stop_source stop;
  auto result = start(refresh_auth_tokens(env(time), state_, record_, backend_.api_base(), stop.get_token()));
  // Waits until the 503 has been handled and the first pause has begun. Stopping earlier could end
  // the refresh before its request, and the count of one post below would not hold.
  ASSERT_TRUE(time->wait_for_pending(1));
  stop.request_stop();
  auto outcome = result.get();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), kRefreshStopped);
  EXPECT_EQ(backend_.requests(kRefreshPath).size(), 1u);
  // A stop is not a sign-out: the record stays and the lock is free again.
  EXPECT_EQ(stored(), record_);
  EXPECT_TRUE(refresh_lock_free());
}

}  // namespace
}  // namespace auth_http
