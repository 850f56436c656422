/*
 * Checks when a stored token record is handed back untouched and when it is first exchanged for a
 * new one at a fake backend. A test seeds a record with a chosen lifetime, scripts the refresh
 * replies it needs, makes the call, and then compares the answer with the stored record and the
 * number of refresh posts. Replies and records have to be in place before the call starts.
 * Lifetimes are counted from one instant read in the constructor, which the virtual clock also
 * starts from.
 */
#include "auth_http/valid_token.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/auth_http/refresh_support.hpp"

namespace auth_http {
namespace {

using auth_http_test::access_token;
using auth_http_test::AuthFixture;
using auth_http_test::refresh_reply;
using auth_http_test::VirtualTime;
using ::testing::HasSubstr;
using velmora_fakes::kRefreshPath;
using namespace std::chrono_literals;

class ValidToken : public AuthFixture {
 protected:
  ValidToken() {
    now_ = auth_http_test::whole_second_now_ms();
    time_ = std::make_shared<VirtualTime>(now_, /*auto_advance=*/true);
    fresh_ = access_token("u-1", now_ / 1000 + 3600, "fresh");
  }
  // A record of u-1 expiring `left_ms` from now.
  AuthTokenData record(std::int64_t left_ms, std::optional<std::string> base) const {
    // The record keeps its expiry in milliseconds while the token gets whole seconds, rounded
    // down: 60,001 ms left gives the record now_ + 60,001 but the token (now_ + 60,001) / 1000.
    // Cases that differ by one millisecond therefore differ in the record's expiry.
    return AuthTokenData{access_token("u-1", (now_ + left_ms) / 1000, "old"),
                         "R-1",
                         now_ + left_ms,
                         "u-1",
                         "rider@example.test",
                         std::move(base)};
  }
  TokenResult ensure(std::optional<std::string> requested) {
    return run(ensure_valid_access_token(env(time_), state_, std::move(requested)));
  }

  std::int64_t now_ = 0;
  std::shared_ptr<VirtualTime> time_;
  std::string fresh_;
};

TEST_F(ValidToken, RefreshesOnlyWithinTheMarginOfSixtySeconds) {
  struct Case {
    const char* name;
    std::int64_t left_ms;
    bool refreshed;
  };
  // The margin is inclusive: at 60,000 ms left the token is replaced, at 60,001 ms it is still
  // handed out.
  const Case cases[] = {
      {"61 s left", 61'000, false},
      {"60,001 ms left", 60'001, false},
      {"exactly 60 s left", 60'000, true},
      {"expired", -5'000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A backend per case starts the request count at zero, so the expected count is 0 or 1
    // whatever the earlier cases did.
    velmora_fakes::FakeBackend backend;
    backend.script_refresh({{200, refresh_reply(fresh_, "R-2")}});
    const AuthTokenData stored_record = record(c.left_ms, backend.api_base());
    // The base belongs to this case's own backend, and a refresh to another origin is refused, as
    // the next test shows.
    allow(backend.api_base());
    seed(stored_record);
    auto result = ensure(std::nullopt);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(backend.requests(kRefreshPath).size(), c.refreshed ? 1u : 0u);
    EXPECT_EQ(result->token, c.refreshed ? fresh_ : stored_record.token);
    // Holds on both paths: after a refresh the new record has been stored, otherwise the seeded
    // one is unchanged.
    EXPECT_EQ(stored(), *result);
  }
}

TEST_F(ValidToken, BaseUrlIsNeededOnlyForARefresh) {
  struct Case {
    const char* name;
    std::int64_t left_ms;
    std::optional<std::string> stored_base;
    std::optional<std::string> requested;
    std::string error;  // empty: the stored token comes back
  };
  const std::string good = "https://stored.example.test/api";
  // A requested base, even a blank one, hides the stored base: " \t " with a good stored base
  // still ends in the "not configured" error. With an hour left the base is not looked at, so
  // blank or absent values do no harm.
  const Case cases[] = {
      {"valid token, no base anywhere", 3'600'000, std::nullopt, std::nullopt, ""},
      {"valid token, blank requested base", 3'600'000, good, "  ", ""},
      {"expired, no base anywhere", -1, std::nullopt, std::nullopt, "API base URL is not configured"},
      {"expired, blank request does not fall back", -1, good, " \t ", "API base URL is not configured"},
      {"expired, empty stored base", -1, "", std::nullopt, "API base URL is not configured"},
      {"expired, stored base of another origin", -1, "http://127.0.0.1:1/api", std::nullopt,
       std::string(kApiBaseNotAllowed)},
      {"expired, requested base of another origin", -1, good, "http://127.0.0.1:1/api",
       std::string(kApiBaseNotAllowed)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const AuthTokenData stored_record = record(c.left_ms, c.stored_base);
    seed(stored_record);
    auto result = ensure(c.requested);
    if (c.error.empty()) {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(*result, stored_record);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.error);
    }
  }
  EXPECT_TRUE(backend_.requests().empty());
}

TEST_F(ValidToken, RequestedBaseUrlWinsOverTheStoredOne) {
  backend_.script_refresh({{200, refresh_reply(fresh_, "R-2")}});
  // This stored base would be refused if it were used, so success shows that the requested one
  // replaced it.
  seed(record(-1, "http://127.0.0.1:1/unused"));
  auto result = ensure(backend_.api_base());
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->api_base_url, backend_.api_base());

  // With nothing requested, the stored base is the one posted to.
  seed(record(-1, backend_.api_base()));
  auto again = ensure(std::nullopt);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(again->api_base_url, backend_.api_base());
  // The first call left a fresh record behind, so the second post depends on seeding an expired
  // record again.
  EXPECT_EQ(backend_.requests(kRefreshPath).size(), 2u);
}

TEST_F(ValidToken, NothingStoredNeedsASignIn) {
  // Both entry points get a usable base, so the error can come from the absent record alone.
  const TokenResult answers[] = {ensure(backend_.api_base()),
                                 run(refresh_stored_auth_tokens(env(time_), state_, backend_.api_base()))};
  for (const auto& result : answers) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "AUTH_REQUIRED: Authentication required");
  }
  EXPECT_TRUE(backend_.requests().empty());
}

TEST_F(ValidToken, RefusedRefreshSignsOutAndTheNextCallNeedsASignIn) {
  backend_.script_refresh({{401, R"({"message":"expired"})"}});
  seed(record(-1, backend_.api_base()));
  auto first = ensure(std::nullopt);
  ASSERT_FALSE(first.has_value());
  EXPECT_THAT(first.error(), HasSubstr("AUTH_SESSION_EXPIRED"));
  EXPECT_FALSE(std::filesystem::exists(token_file()));
  // The base is passed explicitly because the stored one went away with the record.
  auto second = ensure(backend_.api_base());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), "AUTH_REQUIRED: Authentication required");
  EXPECT_EQ(backend_.requests(kRefreshPath).size(), 1u);
}

TEST_F(ValidToken, TenConcurrentCallersOfAnExpiredTokenShareOneRefresh) {
  // Slow enough that every caller has read the expired record before the reply.
  backend_.script_refresh({{200, refresh_reply(fresh_, "R-2"), "application/json", 300ms}});
  seed(record(-1, backend_.api_base()));
  std::vector<std::future<TokenResult>> calls;
  for (int i = 0; i < 10; ++i) calls.push_back(start(ensure_valid_access_token(env(time_), state_, std::nullopt)));
  std::vector<TokenResult> answers;
  // A future's get can be called once, so the answers are collected before they are compared.
  for (auto& call : calls) answers.push_back(call.get());
  for (const auto& answer : answers) {
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, *answers.front());
  }
  EXPECT_EQ(answers.front()->token, fresh_);
  // The count is what proves the sharing: ten separate posts with the same scripted reply could
  // give equal answers too.
  EXPECT_EQ(backend_.requests(kRefreshPath).size(), 1u);
}

TEST_F(ValidToken, RefreshNowReplacesEvenAValidToken) {
  backend_.script_refresh({{200, refresh_reply(fresh_, "R-2")},
                           {200, refresh_reply(access_token("u-1", now_ / 1000 + 3600, "third"), "R-3")}});
  // An hour left is far outside the sixty-second margin, so the posts below come from the forced
  // refresh and not from expiry.
  seed(record(3'600'000, backend_.api_base()));
  auto first = run(refresh_stored_auth_tokens(env(time_), state_, std::nullopt));
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(first->refresh_token, "R-2");
  // Right after a refresh the stored pair is the snapshot, so it posts again.
  auto second = run(refresh_stored_auth_tokens(env(time_), state_, std::nullopt));
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(second->refresh_token, "R-3");
  const auto posts = backend_.requests(kRefreshPath);
  ASSERT_EQ(posts.size(), 2u);
  // The second post carries R-2 from the first reply and not the seeded R-1, so the new refresh
  // token was stored before the second call read it.
  EXPECT_EQ(posts[1].body, R"({"refreshToken":"R-2"})");
}

}  // namespace
}  // namespace auth_http
