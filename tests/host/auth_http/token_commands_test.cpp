/*
 * Exercises storing, reading and clearing the login tokens through the command functions, with a
 * clock the tests control. A typical test seeds a record or starts empty, runs a command to its
 * end, then compares the command's result with the slot in memory and with the record given by
 * reloaded(). The tests on ordering take the refresh lock themselves first, because store, clear
 * and refresh queue on it and their order decides what is left.
 */
#include "auth_http/token_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "auth_http/token_record.hpp"
#include "host/auth_http/refresh_support.hpp"

namespace auth_http {
namespace {

using auth_http_test::access_token;
using auth_http_test::anonymous_token;
using auth_http_test::AuthFixture;
using auth_http_test::read_file;
using auth_http_test::VirtualTime;
using ::testing::StartsWith;
using namespace std::chrono_literals;

class TokenCommands : public AuthFixture {
 protected:
  TokenCommands() {
    // Expected expiries mix now_ / 1000 + n seconds with now_ + n * 1000 milliseconds, and the two
    // agree only when now_ is a whole number of seconds. From 1,500 ms, a token for 60 s later
    // would say 61,000 while the record said 61,500.
    now_ = auth_http_test::whole_second_now_ms();
    time_ = std::make_shared<VirtualTime>(now_);
  }
  // Runs the store to completion at the virtual time. A pair may name only a base on one of these
  // three configured origins, so a new case with another base has to extend the list.
  TokenResult store(NewTokenPair pair) {
    return run(store_auth_tokens(
        time_, state_, std::move(pair),
        {"https://api.example.test/api", "https://old.example.test/api", "https://new.example.test/api"}));
  }

  std::int64_t now_ = 0;
  std::shared_ptr<VirtualTime> time_;
};

TEST_F(TokenCommands, FirstStoreWritesTheRecordThatGetReturns) {
  // An empty store is a success that holds no record, so the outer value is dereferenced before
  // the comparison.
  EXPECT_EQ(*get_stored_auth_tokens(state_), std::nullopt);
  const std::string token = access_token("u-1", now_ / 1000 + 3600);
  auto result = store({token, "R-1", "u-1", "rider@example.test", "https://api.example.test/api"});
  ASSERT_TRUE(result.has_value()) << result.error();
  // The token's exp claim counts seconds and the record counts milliseconds, hence the factor of
  // 1000.
  const AuthTokenData expected{
      token, "R-1", (now_ / 1000 + 3600) * 1000, "u-1", "rider@example.test", "https://api.example.test/api"};
  EXPECT_EQ(*result, expected);
  EXPECT_EQ(*get_stored_auth_tokens(state_), expected);
  EXPECT_EQ(reloaded(), expected);
  EXPECT_TRUE(refresh_lock_free());
}

// A stored record survives only when it belongs to the same account and expires strictly later
// than the incoming token. In the first case 7200 s beats 3600 s and the incoming pair is dropped
// whole, refresh token included; in the second both expire at 7200 s and the new pair wins.
TEST_F(TokenCommands, SameAccountWithALaterStoredExpiryKeepsTheStoredRecord) {
  const std::int64_t s = now_ / 1000;
  const std::string anon = anonymous_token(s + 3600, "same");
  struct Case {
    const char* name;
    AuthTokenData stored;
    NewTokenPair incoming;
    bool kept;
  };
  const AuthTokenData later{access_token("u-1", s + 7200, "later"), "R-old", (s + 7200) * 1000, "u-1", "old@x.test",
                            "https://old.example.test/api"};
  // The first case passes no user id, so the account must come from the token itself. Without ids
  // in the tokens, different tokens do not count as one account: a stored expiry of 9999 s still
  // loses to 60 s.
  const Case cases[] = {
      {"same account, stored expires later",
       later,
       {access_token("u-1", s + 3600, "earlier"), "R-new", std::nullopt, "new@x.test", "https://new.example.test/api"},
       true},
      {"same account, same expiry",
       later,
       {access_token("u-1", s + 7200, "twin"), "R-new", "u-1", std::nullopt, std::nullopt},
       false},
      {"another account, even expiring earlier",
       later,
       {access_token("u-2", s + 60, "other"), "R-new", "u-2", std::nullopt, std::nullopt},
       false},
      {"no user ids, identical token, same expiry",
       {anon, "R-old", (s + 3600) * 1000, "u-1", "old@x.test", std::nullopt},
       {anon, "R-new", "u-9", "new@x.test", "https://new.example.test/api"},
       false},
      {"no user ids, different tokens",
       {anonymous_token(s + 9999, "a"), "R-old", (s + 9999) * 1000, {}, {}, {}},
       {anonymous_token(s + 60, "b"), "R-new", std::nullopt, std::nullopt, std::nullopt},
       false},
      {"new token without exp beats a record expiring no later than an hour from now",
       {access_token("u-1", s + 3600, "hour"), "R-old", now_ + 3'600'000, "u-1", {}, {}},
       {access_token("u-1", std::nullopt, "no-exp"), "R-new", "u-1", std::nullopt, std::nullopt},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seed(c.stored);
    const std::string file_before = read_file(token_file());
    auto result = store(c.incoming);
    ASSERT_TRUE(result.has_value()) << result.error();
    if (c.kept) {
      EXPECT_EQ(*result, c.stored);
      // Not rewritten: sealing the same text again would change the bytes.
      EXPECT_EQ(read_file(token_file()), file_before);
    } else {
      // jwt_expiry_ms gets the same now_ the virtual clock started from, so the case without an
      // exp claim can be compared exactly.
      const AuthTokenData expected{c.incoming.token,   c.incoming.refresh_token, jwt_expiry_ms(c.incoming.token, now_),
                                   c.incoming.user_id, c.incoming.email,         c.incoming.api_base_url};
      EXPECT_EQ(*result, expected);
      EXPECT_NE(read_file(token_file()), file_before);
    }
    EXPECT_EQ(stored(), *result);
    EXPECT_EQ(reloaded(), *result);
  }
}

// Matching ignores letter case, the default port 443 and the trailing slash, and the record then
// takes the configured spelling instead of the one passed in.
TEST_F(TokenCommands, TheRecordKeepsTheConfiguredBaseNeverThePagesText) {
  const std::string token = access_token("u-1", now_ / 1000 + 3600);
  auto spelled = store({token, "R-1", "u-1", {}, "HTTPS://API.Example.Test:443/api/"});
  ASSERT_TRUE(spelled.has_value()) << spelled.error();
  EXPECT_EQ(spelled->api_base_url, "https://api.example.test/api");
  EXPECT_EQ(stored(), *spelled);

  // This token outlives the stored one, 7200 s against 3600 s, so the rule that keeps a later
  // record cannot be what leaves the slot unchanged.
  const std::string later = access_token("u-1", now_ / 1000 + 7200, "later");
  for (const char* base : {"http://127.0.0.1:9/api", "http://api.example.test/api", "  "}) {
    SCOPED_TRACE(base);
    auto refused = store({later, "R-2", "u-1", {}, base});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(stored(), *spelled);
  }
  EXPECT_TRUE(refresh_lock_free());
}

TEST_F(TokenCommands, UnwritableFileFailsTheStoreAndKeepsThePreviousRecord) {
  const AuthTokenData previous{access_token("u-1", now_ / 1000 + 60), "R-1", now_ + 60'000, {}, {}, {}};
  seed(previous);
  // A folder with a child takes the place of the token file. A rename cannot replace it, so the
  // write fails whatever rights the test runs with.
  std::filesystem::remove(token_file());
  std::filesystem::create_directories(token_file() / "blocker");
  auto result = store({access_token("u-1", now_ / 1000 + 3600), "R-2", {}, {}, {}});
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error(), StartsWith("Failed to persist auth tokens: "));
  // Memory must not run ahead of the disk: after a failed write the slot still holds the old
  // record.
  EXPECT_EQ(stored(), previous);
  EXPECT_TRUE(refresh_lock_free());
}

TEST_F(TokenCommands, StoreAndClearQueueOnTheRefreshLock) {
  auto held = state_.refresh_lock->try_lock();
  ASSERT_TRUE(held.has_value());
  // Both commands start while the lock is held, and the order of these two statements is the queue
  // order the closing checks rely on.
  auto storing = start_in_order(
      store_auth_tokens(time_, state_, {access_token("u-1", now_ / 1000 + 3600), "R-1", {}, {}, {}}, {}));
  auto clearing = start_in_order(clear_auth_tokens(state_));
  EXPECT_EQ(storing.wait_for(150ms), std::future_status::timeout);
  EXPECT_EQ(stored(), std::nullopt);
  held->unlock();
  ASSERT_TRUE(storing.get().has_value());
  ASSERT_TRUE(clearing.get().has_value());  // arrived second, so it ran second
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(token_file()));
}

TEST_F(TokenCommands, ClearStopsTheLoopRemovesTheFileAndEmptiesTheSlot) {
  seed({access_token("u-1", now_ / 1000 + 3600), "R-1", now_ + 3'600'000, {}, {}, {}});
  RefreshLoopHandle loop;
  // Taken before the handle moves into the slot: the moved-from stop source loses its stop state,
  // while this token keeps watching it.
  const auto loop_stop = loop.stop.get_token();
  (*state_.scheduler->lock())->emplace(std::move(loop));

  ASSERT_TRUE(run(clear_auth_tokens(state_)).has_value());
  EXPECT_TRUE(loop_stop.stop_requested());
  // The guard is a temporary that ends with the statement; a named one would still hold the slot
  // when clear runs again below.
  EXPECT_FALSE((*state_.scheduler->lock())->has_value());
  EXPECT_FALSE(std::filesystem::exists(token_file()));
  EXPECT_EQ(stored(), std::nullopt);
  // Nothing left to clear is no failure either.
  EXPECT_TRUE(run(clear_auth_tokens(state_)).has_value());
  EXPECT_TRUE(refresh_lock_free());
}

TEST_F(TokenCommands, RefreshWaitingBehindAClearFindsNothing) {
  const AuthTokenData record{access_token("u-1", now_ / 1000 - 1), "R-1", now_ - 1000, {}, {}, {}};
  seed(record);
  auto held = state_.refresh_lock->try_lock();
  auto clearing = start_in_order(clear_auth_tokens(state_));
  // The refresh is handed the record directly, yet must look at the slot again once it has the
  // lock. If it relied on its argument, it would send R-1 to the backend after the clear.
  auto refreshing = start_in_order(refresh_auth_tokens(env(time_), state_, record, backend_.api_base()));
  held->unlock();
  ASSERT_TRUE(clearing.get().has_value());
  const auto result = refreshing.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "AUTH_REQUIRED: Authentication required");
  EXPECT_TRUE(backend_.requests().empty());
}

}  // namespace
}  // namespace auth_http
