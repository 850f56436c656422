/*
 * Checks the helpers that put a request together: joining base URL and path, building correlation
 * ids, and adding headers. An invalid header does not fail where it is set; the request keeps the
 * problem in build_error, and the client returns it when the request is sent.
 */
#include "auth_http/request_helpers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "auth_http/jwt_claims.hpp"

namespace auth_http {
namespace {

using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::StartsWith;

// Slashes at the end of the base and the start of the path collapse into one, so "api///" and
// "///refresh-token" give "api/refresh-token". Slashes further inside, the query and spaces stay
// as they are, and an empty path still gets its slash.
TEST(JoinApiUrl, Table) {
  struct Case {
    std::string base;
    std::string path;
    std::string joined;
  };
  const Case cases[] = {
      {"https://api.example.test/api/", "/users/me", "https://api.example.test/api/users/me"},
      {"https://api.example.test/api", "users/me", "https://api.example.test/api/users/me"},
      {"https://api.example.test/api///", "///refresh-token", "https://api.example.test/api/refresh-token"},
      {"", "/x", "/x"},
      {"https://api.example.test/api", "", "https://api.example.test/api/"},
      {"https://api.example.test/api ", "/x", "https://api.example.test/api /x"},
      {"http://localhost:7071/api", "/a//b?q=%2F/", "http://localhost:7071/api/a//b?q=%2F/"},
      {"/", "/", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base + " + " + c.path);
    EXPECT_EQ(join_api_url(c.base, c.path), c.joined);
  }
}

// Both numbers are written in lowercase hex without padding: 255 and 16 become ff and 10. The
// largest 64-bit value must come out whole.
TEST(CorrelationId, FormatTable) {
  EXPECT_EQ(format_correlation_id(255, 16), "native-ff-10");
  EXPECT_EQ(format_correlation_id(0, 1), "native-0-1");
  EXPECT_EQ(format_correlation_id(1700000000000, 10), "native-18bcfe56800-a");
  EXPECT_EQ(format_correlation_id(UINT64_MAX, 0), "native-ffffffffffffffff-0");
}

// Earlier calls in the same process may have moved the counter, so only the step between two ids
// is exact.
TEST(CorrelationId, CounterAdvancesByOneAndTimeIsNow) {
  // The prefix "native-" is 7 characters long, so the search from there finds the dash between the
  // two hex numbers.
  auto parse = [](const std::string& id) {
    EXPECT_THAT(id, StartsWith("native-"));
    const auto dash = id.find('-', 7);
    return std::pair{std::stoull(id.substr(7, dash - 7), nullptr, 16), std::stoull(id.substr(dash + 1), nullptr, 16)};
  };
  const auto before = static_cast<std::uint64_t>(unix_time_ms());
  const auto [ms1, n1] = parse(next_correlation_id());
  const auto [ms2, n2] = parse(next_correlation_id());
  const auto after = static_cast<std::uint64_t>(unix_time_ms());
  EXPECT_GE(n1, 1u);
  EXPECT_EQ(n2, n1 + 1);
  EXPECT_GE(ms1, before);
  EXPECT_LE(ms2, after);
}

TEST(AppHeaders, VersionAndPlatform) {
  EXPECT_THAT(add_app_headers("1.4.2"),
              ElementsAre(AllOf(Field(&HttpHeader::name, "X-App-Version"), Field(&HttpHeader::value, "1.4.2")),
                          AllOf(Field(&HttpHeader::name, "X-App-Platform"), Field(&HttpHeader::value, "linux"))));
  // A version that is no valid header value is left out; the platform still goes.
  EXPECT_THAT(add_app_headers("1.4.2\n"), ElementsAre(Field(&HttpHeader::name, "X-App-Platform")));
}

// Header names match without regard to case, so the merge replaces the lowercase platform entry.
// Five headers remain; a duplicate would make six.
TEST(RequestHeaders, MergeReplacesSameNameAndBearerIsSensitive) {
  HttpRequest request;
  request.set_header("x-app-platform", "windows");
  add_accept_json(request);
  add_correlation_id(request, "native-1-1");
  request.merge_headers(add_app_headers("1.4.2"));
  add_bearer_auth(request, "a.b.c");
  ASSERT_EQ(request.headers.size(), 5u);
  EXPECT_EQ(request.header("X-App-Platform")->value, "linux");
  EXPECT_EQ(request.header("accept")->value, "application/json");
  EXPECT_EQ(request.header("X-Correlation-ID")->value, "native-1-1");
  const HttpHeader* auth = request.header("Authorization");
  ASSERT_NE(auth, nullptr);
  EXPECT_EQ(auth->value, "Bearer a.b.c");
  EXPECT_TRUE(auth->sensitive);
  EXPECT_FALSE(request.build_error.has_value());
}

TEST(RequestHeaders, ANameThatIsNoTokenFailsTheSend) {
  // The length is given for the name with a NUL, since the literal alone would end at that byte.
  const std::string names[] = {"X-A\r\nX-B", "X A", "X:A", "", std::string("X\0A", 3), "\xC3\xA9"};
  for (const auto& name : names) {
    SCOPED_TRACE(testing::PrintToString(name));
    HttpRequest request;
    request.set_header(name, "v");
    ASSERT_TRUE(request.build_error.has_value());
    EXPECT_TRUE(request.build_error->starts_with("invalid HTTP header name `")) << *request.build_error;
  }
  HttpRequest request;
  request.set_header("X-Correlation-ID", "1").set_header("x-app_version.2!", "1");
  EXPECT_FALSE(request.build_error.has_value());
}

// The error names the header but leaves out its value, so a bearer token cannot reach a log that
// way.
TEST(RequestHeaders, InvalidValueFailsOnlyWhenSentAndNeverQuotesIt) {
  HttpRequest request;
  request.url = "http://127.0.0.1:1/";
  add_bearer_auth(request, "SECRET\nInjected: yes");
  ASSERT_TRUE(request.build_error.has_value());
  EXPECT_EQ(*request.build_error, "invalid HTTP header value for `Authorization`");

  HttpClient client;
  // The exact build error comes back rather than a connection failure, so the header problem takes
  // precedence over reaching the address.
  auto sent = client.send(request);
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error(), "invalid HTTP header value for `Authorization`");

  struct Case {
    std::string value;
    bool valid;
  };
  // Tab and bytes above 0x7F are accepted; NUL, DEL and CR are refused.
  for (const auto& c : {Case{"tab\tok", true}, Case{std::string("nul\0", 4), false}, Case{"del\x7f", false},
                        Case{"cr\r", false}, Case{"\xc3\xa9", true}}) {
    EXPECT_EQ(is_valid_header_value(c.value), c.valid) << c.value;
  }
}

}  // namespace
}  // namespace auth_http
