#include "auth_http/scheduler.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "auth_http/token_commands.hpp"
#include "auth_http/valid_token.hpp"
#include "host/auth_http/refresh_support.hpp"

namespace auth_http {
namespace {

using auth_http_test::access_token;
using auth_http_test::AuthFixture;
using auth_http_test::refresh_reply;
using auth_http_test::VirtualTime;
using velmora_fakes::kRefreshPath;
using velmora_fakes::RecordedRequest;
using velmora_fakes::Reply;
using namespace std::chrono_literals;

// The loop in virtual time: every wait is a pending sleep that the test ends.
class Scheduler : public AuthFixture {
 protected:
  Scheduler() {
    now_ = auth_http_test::whole_second_now_ms();
    time_ = std::make_shared<VirtualTime>(now_);
    // Each refresh hands out a token that lives one hour from the virtual now.
    backend_.handle_refresh([this](const RecordedRequest&) {
      const int n = ++issued_;
      return Reply{200, refresh_reply(access_token("u-1", time_->unix_ms() / 1000 + 3600, std::to_string(n)),
                                      "R-" + std::to_string(n + 1))};
    });
  }

  AuthTokenData record_expiring_in(std::int64_t left_ms, std::optional<std::string> base) const {
    return AuthTokenData{
        access_token("u-1", (now_ + left_ms) / 1000, "first"), "R-1", now_ + left_ms, "u-1", {}, std::move(base)};
  }
  std::expected<void, std::string> start_loop(std::optional<std::string> base) {
    return start_auth_refresh_scheduler(env(time_), state_, std::move(base), pool_.get_executor());
  }
  std::size_t posts() const { return backend_.requests(kRefreshPath).size(); }
  // Ends the next sleep and waits until the loop sleeps again.
  void wake_and_settle() {
    time_->wake_next();
    ASSERT_TRUE(time_->wait_for_pending(1));
  }

  std::int64_t now_ = 0;
  std::shared_ptr<VirtualTime> time_;
  std::atomic<int> issued_{0};
};

TEST_F(Scheduler, RefreshesTwoMinutesBeforeExpiryAndAgainAfterTheNewPair) {
  seed(record_expiring_in(3'600'000, backend_.api_base()));
  ASSERT_TRUE(start_loop(std::nullopt).has_value());
  ASSERT_TRUE(time_->wait_for_pending(1));
  EXPECT_EQ(time_->next_deadline(), 3'480'000);
  EXPECT_EQ(posts(), 0u);

  wake_and_settle();
  EXPECT_EQ(posts(), 1u);
  EXPECT_EQ(time_->elapsed_ms(), 3'480'000);
  EXPECT_EQ(stored()->refresh_token, "R-2");
  // The new token again lives an hour: the next refresh 58 minutes after the first.
  EXPECT_EQ(time_->next_deadline(), 2 * 3'480'000);
  wake_and_settle();
  EXPECT_EQ(posts(), 2u);
  EXPECT_EQ(backend_.requests(kRefreshPath)[1].body, R"({"refreshToken":"R-2"})");
}

TEST_F(Scheduler, WithoutTokensItLooksAgainEveryMinuteUntilAPairIsStored) {
  ASSERT_TRUE(start_loop(backend_.api_base()).has_value());
  for (std::int64_t minute = 1; minute <= 3; ++minute) {
    ASSERT_TRUE(time_->wait_for_pending(1));
    EXPECT_EQ(time_->next_deadline(), minute * 60'000);
    time_->wake_next();
  }
  ASSERT_TRUE(time_->wait_for_pending(1));
  // The page stores a pair; the loop picks it up at its next look.
  auto stored_pair =
      run(store_auth_tokens(time_, state_, {access_token("u-1", now_ / 1000 + 3600), "R-1", {}, {}, {}}, {}));
  ASSERT_TRUE(stored_pair.has_value());
  wake_and_settle();
  EXPECT_EQ(time_->next_deadline(), 3'480'000);
  EXPECT_EQ(posts(), 0u);
}

TEST_F(Scheduler, DueOrExpiredTokenIsRefreshedAtOnce) {
  for (const std::int64_t left : {std::int64_t{120'000}, std::int64_t{-30'000}}) {
    SCOPED_TRACE(left);
    velmora_fakes::FakeBackend backend;
    backend.script_refresh({{200, refresh_reply(access_token("u-1", time_->unix_ms() / 1000 + 3600, "n"), "R-2")}});
    allow(backend.api_base());
    seed(record_expiring_in(left, backend.api_base()));
    const auto elapsed = time_->elapsed_ms();
    ASSERT_TRUE(start_loop(std::nullopt).has_value());
    ASSERT_TRUE(backend.wait_for_requests(kRefreshPath, 1));
    ASSERT_TRUE(time_->wait_for_pending(1));
    EXPECT_EQ(time_->elapsed_ms(), elapsed);  // no wait before the request
    ASSERT_TRUE(stop_auth_refresh_scheduler(state_).has_value());
    ASSERT_TRUE(time_->wait_for_pending(0));
  }
}

TEST_F(Scheduler, PairRefreshedByTheCommandWhileSleepingMeansNoRequest) {
  seed(record_expiring_in(3'600'000, backend_.api_base()));
  ASSERT_TRUE(start_loop(std::nullopt).has_value());
  ASSERT_TRUE(time_->wait_for_pending(1));
  time_->advance(1'800'000ms);  // half-way; the loop still sleeps
  ASSERT_TRUE(run(refresh_stored_auth_tokens(env(time_), state_, std::nullopt)).has_value());
  EXPECT_EQ(posts(), 1u);

  wake_and_settle();  // wakes at 3,480 s and finds the new expiry far away
  EXPECT_EQ(posts(), 1u);
  EXPECT_EQ(time_->next_deadline(), 1'800'000 + 3'480'000);
}

TEST_F(Scheduler, TransientFailuresArePausedAMinuteApart) {
  backend_.script_refresh({{503, "busy"}});
  seed(record_expiring_in(-1, backend_.api_base()));
  ASSERT_TRUE(start_loop(std::nullopt).has_value());
  // Each turn: a refresh of three attempts (1 s and 2 s pauses), then 60 s.
  for (std::size_t turn = 1; turn <= 2; ++turn) {
    for (const auto pause : {1'000, 2'000, 60'000}) {
      ASSERT_TRUE(time_->wait_for_pending(1));
      const auto started = time_->elapsed_ms();
      EXPECT_EQ(*time_->next_deadline() - started, pause);
      if (pause == 60'000) {
        EXPECT_EQ(posts(), 3 * turn);
      }
      time_->wake_next();
    }
  }
  EXPECT_EQ(stored(), record_expiring_in(-1, backend_.api_base()));
}

TEST_F(Scheduler, RefusedRefreshSignsOutAndEndsTheLoop) {
  backend_.script_refresh({{401, ""}});
  seed(record_expiring_in(-1, backend_.api_base()));
  ASSERT_TRUE(start_loop(std::nullopt).has_value());
  ASSERT_TRUE(backend_.wait_for_requests(kRefreshPath, 1));
  // The loop reaches its 60 s pause already stopped (the sign-out asked it to),
  // and ends there: the pause is asked for and ends at once.
  ASSERT_TRUE(time_->wait_for_sleeps(1));
  EXPECT_EQ(time_->slept(), std::vector<std::chrono::milliseconds>{60'000ms});
  EXPECT_EQ(time_->pending(), 0u);
  EXPECT_EQ(posts(), 1u);
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_FALSE((*state_.scheduler->lock())->has_value());
}

TEST_F(Scheduler, OneLoopAtMostAndStopsEndIt) {
  seed(record_expiring_in(3'600'000, backend_.api_base()));
  ASSERT_TRUE(start_loop(std::nullopt).has_value());
  ASSERT_TRUE(time_->wait_for_pending(1));
  ASSERT_TRUE(start_loop(std::nullopt).has_value());
  // Both loops asked for their sleep; one stays: the first loop ended at its sleep.
  ASSERT_TRUE(time_->wait_for_sleeps(2));
  EXPECT_TRUE(time_->wait_for_pending(1));

  ASSERT_TRUE(stop_auth_refresh_scheduler(state_).has_value());
  ASSERT_TRUE(time_->wait_for_pending(0));
  EXPECT_FALSE((*state_.scheduler->lock())->has_value());
  EXPECT_TRUE(stop_auth_refresh_scheduler(state_).has_value());  // nothing running: still fine

  // Clearing the tokens ends a loop too.
  ASSERT_TRUE(start_loop(std::nullopt).has_value());
  ASSERT_TRUE(time_->wait_for_pending(1));
  ASSERT_TRUE(run(clear_auth_tokens(state_)).has_value());
  ASSERT_TRUE(time_->wait_for_pending(0));
  EXPECT_EQ(posts(), 0u);
}

TEST_F(Scheduler, WithoutAnyBaseUrlItWaitsAMinuteAfterEachDueCheck) {
  seed(record_expiring_in(-1, std::nullopt));
  ASSERT_TRUE(start_loop(std::nullopt).has_value());
  for (std::int64_t turn = 1; turn <= 2; ++turn) {
    ASSERT_TRUE(time_->wait_for_pending(1));
    EXPECT_EQ(time_->next_deadline(), turn * 60'000);
    time_->wake_next();
  }
  EXPECT_EQ(posts(), 0u);

  // With the page's base URL the stored record without one is refreshed.
  ASSERT_TRUE(start_loop(backend_.api_base()).has_value());
  ASSERT_TRUE(backend_.wait_for_requests(kRefreshPath, 1));
  ASSERT_TRUE(time_->wait_for_pending(1));  // saved, and asleep until the new pair is due
  EXPECT_EQ(stored()->api_base_url, backend_.api_base());
}

TEST_F(Scheduler, ABaseOffTheConfiguredOriginsIsRefusedAtTheStart) {
  velmora_fakes::FakeBackend listener;
  seed(record_expiring_in(-1, backend_.api_base()));
  auto started = start_loop(listener.api_base());
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), kApiBaseNotAllowed);
  EXPECT_FALSE((*state_.scheduler->lock())->has_value());

  // A record left with a foreign base by an older build is not followed either.
  seed(record_expiring_in(-1, listener.api_base()));
  ASSERT_TRUE(start_loop(std::nullopt).has_value());
  ASSERT_TRUE(time_->wait_for_pending(1));
  EXPECT_EQ(time_->next_deadline(), 60'000);
  EXPECT_TRUE(listener.requests().empty());
  EXPECT_EQ(posts(), 0u);
}

TEST_F(Scheduler, StopWhileTheLoopWaitsForTheRefreshLockLeavesTheQueue) {
  seed(record_expiring_in(-1, backend_.api_base()));
  auto held = state_.refresh_lock->try_lock();
  ASSERT_TRUE(held.has_value());
  ASSERT_TRUE(start_loop(std::nullopt).has_value());
  ASSERT_TRUE(stop_auth_refresh_scheduler(state_).has_value());
  held->unlock();
  // A new loop queues for the lock behind the stopped one: once its own refresh
  // is posted and it sleeps, the stopped loop, had it gone on, would have posted first.
  ASSERT_TRUE(start_loop(std::nullopt).has_value());
  ASSERT_TRUE(backend_.wait_for_requests(kRefreshPath, 1));
  ASSERT_TRUE(time_->wait_for_pending(1));
  EXPECT_EQ(posts(), 1u);
  ASSERT_TRUE(stop_auth_refresh_scheduler(state_).has_value());
  ASSERT_TRUE(time_->wait_for_pending(0));
  EXPECT_TRUE(refresh_lock_free());
}

}  // namespace
}  // namespace auth_http
