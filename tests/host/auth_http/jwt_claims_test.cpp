/*
 * Checks, table by table, what is read from a token's payload: the expiry in milliseconds, the
 * user identifier, and whether two tokens belong to the same account. Most tokens are built from a
 * literal payload; those that test the encoding are put together by hand. Unusable input is no
 * error: it yields a fallback expiry or no identifier, and the account check then compares the
 * tokens themselves.
 */
#include "auth_http/jwt_claims.hpp"

#include <gtest/gtest.h>

#include "host/auth_http/test_support.hpp"

namespace auth_http {
namespace {

using auth_http_test::base64url;
using auth_http_test::make_jwt;

TEST(JwtExpiry, Table) {
  // Only a marker in the table. It cannot clash with a real expectation, as those are whole
  // seconds in milliseconds and so multiples of 1000.
  constexpr std::int64_t kFallback = -1;  // the current time plus one hour
  struct Case {
    const char* name;
    std::string token;
    std::int64_t expected;
  };
  // Seconds times 1000, wrapping in 64 bits: (2^63 - 1) * 1000 is 500 * 2^64 - 1000, which leaves
  // -1000. In the dangling row, 9 payload bytes make 12 characters; a 13th carries only 6 bits,
  // too few for a byte.
  const Case cases[] = {
      {"integer exp", make_jwt(R"({"exp":1700000000})"), 1700000000000},
      {"negative exp", make_jwt(R"({"exp":-5})"), -5000},
      {"zero", make_jwt(R"({"exp":0})"), 0},
      {"wraps on overflow", make_jwt(R"({"exp":9223372036854775807})"), -1000},
      {"one dot: the rest is the payload", base64url("{}") + "." + base64url(R"({"exp":7})"), 7000},
      // The payload is base64url without padding, as tokens carry it: other forms are no payload.
      {"padded payload", "h." + base64url(R"({"exp":12})") + "==.s", kFallback},
      {"standard alphabet", "h.eyJleHAiOjEwMCwiYSI6Ij8/PiJ9.s", kFallback},
      {"url alphabet", "h.eyJleHAiOjEwMCwiYSI6Ij8_PiJ9.s", 100000},
      {"a dangling character", "h." + base64url(R"({"exp":5})") + "A.s", kFallback},
      {"white space around the payload JSON", make_jwt(" {\"exp\":3}\n"), 3000},
      {"fraction", make_jwt(R"({"exp":1.5})"), kFallback},
      {"integral float", make_jwt(R"({"exp":2.0})"), kFallback},
      {"exponent", make_jwt(R"({"exp":1e9})"), kFallback},
      {"string", make_jwt(R"({"exp":"1700000000"})"), kFallback},
      {"missing", make_jwt(R"({"sub":"u"})"), kFallback},
      {"beyond i64", make_jwt(R"({"exp":9223372036854775808})"), kFallback},
      {"payload not an object", make_jwt(R"([1700000000])"), kFallback},
      {"payload not JSON", make_jwt("exp"), kFallback},
      {"text after the payload JSON", make_jwt(R"({"exp":5} x)"), kFallback},
      {"character outside the alphabet", "h." + base64url(R"({"exp":5})") + "*.s", kFallback},
      {"no dot", "opaque-token", kFallback},
      {"empty", "", kFallback},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fallback depends on the current time, so the clock is read on both sides of the call and
    // the result must lie between the two readings plus 3,600,000 ms.
    const std::int64_t before = unix_time_ms();
    const std::int64_t got = jwt_expiry_ms(c.token);
    const std::int64_t after = unix_time_ms();
    if (c.expected == kFallback) {
      EXPECT_GE(got, before + 3'600'000);
      EXPECT_LE(got, after + 3'600'000);
    } else {
      EXPECT_EQ(got, c.expected);
    }
  }
}

TEST(JwtUserId, Table) {
  const std::string kUri = "http://schemas.xmlsoap.org/ws/2005/05/identity/claims/nameidentifier";
  struct Case {
    const char* name;
    std::string token;
    std::optional<std::string> expected;
  };
  // The order of preference is the URI claim, nameid, then sub, wherever they stand in the
  // payload. A claim of another type is skipped, but an empty string is taken, so "" and no value
  // are different results.
  const Case cases[] = {
      {"name-identifier claim first", make_jwt(R"({"sub":"s","nameid":"n",")" + kUri + R"(":"uri"})"), "uri"},
      {"then nameid", make_jwt(R"({"sub":"s","nameid":"n"})"), "n"},
      {"then sub", make_jwt(R"({"sub":"s"})"), "s"},
      {"non-string claims are passed over", make_jwt(R"({")" + kUri + R"(":42,"nameid":null,"sub":"s"})"), "s"},
      {"empty string counts", make_jwt(R"({"nameid":"","sub":"s"})"), ""},
      {"unicode kept unchanged", make_jwt("{\"sub\":\"\xc3\xa9l\\u00e9\"}"), "\xc3\xa9l\xc3\xa9"},
      {"no identifier", make_jwt(R"({"exp":1,"sub":7})"), std::nullopt},
      {"payload not an object", make_jwt(R"("sub")"), std::nullopt},
      {"no payload", "nodots", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(jwt_user_id(c.token), c.expected);
  }
}

TEST(IsSameAccount, Table) {
  struct Case {
    const char* name;
    std::string a;
    std::string b;
    bool same;
  };
  // Identifiers decide when both tokens have one, whichever claim holds it, so a differing exp
  // does not matter. Where neither has one, only identical tokens match.
  const Case cases[] = {
      {"equal identifiers, different tokens", make_jwt(R"({"sub":"u1","exp":1})"),
       make_jwt(R"({"nameid":"u1","exp":2})"), true},
      {"different identifiers", make_jwt(R"({"sub":"u1"})"), make_jwt(R"({"sub":"u2"})"), false},
      {"identifiers compared byte for byte", make_jwt(R"({"sub":"U1"})"), make_jwt(R"({"sub":"u1"})"), false},
      {"no identifiers, identical tokens", "opaque", "opaque", true},
      {"no identifiers, different tokens", "opaque-1", "opaque-2", false},
      {"only one identifier, different tokens", make_jwt(R"({"sub":"u1"})"), "opaque", false},
      {"numeric sub is no identifier, identical tokens", make_jwt(R"({"sub":7})"), make_jwt(R"({"sub":7})"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_same_account(c.a, c.b), c.same);
  }
}

}  // namespace
}  // namespace auth_http
