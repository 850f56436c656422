// The host's authorised request proxy against the loopback fake back end.
#include "auth_http/api_proxy.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <mutex>
#include <thread>

#include "auth_http/jwt_claims.hpp"
#include "auth_http/token_store.hpp"
#include "fakes/fake_backend.hpp"
#include "host/auth_http/test_support.hpp"

namespace {

using auth_http::ApiCall;
using auth_http::ApiResult;
using shell::Json;
using velmora_fakes::FakeBackend;
using velmora_fakes::Reply;

constexpr std::int64_t kHour = 3'600'000;

auth_http::AuthEnv test_env(auth_http_test::JobThreads& jobs, auth_http::ApiBases bases,
                            std::chrono::seconds stall_window) {
  auth_http::AuthEnv env;
  env.app_version = "1.4.2";
  env.run_blocking = jobs.runner();
  env.api_bases = std::move(bases);
  env.stall_window = stall_window;
  return env;
}

// Without configured back ends given, the one the call names is the configured one.
ApiResult run(auth_http::AuthState state, ApiCall call, auth_http::ApiBases bases = {},
              std::chrono::seconds stall_window = auth_http::kStallWindow) {
  if (bases.empty() && call.api_base_url) bases.push_back(*call.api_base_url);
  asio::io_context io;
  auth_http_test::JobThreads jobs;
  auto result = asio::co_spawn(
      io,
      auth_http::send_api_request(test_env(jobs, std::move(bases), stall_window), std::move(state), std::move(call)),
      asio::use_future);
  io.run();
  return result.get();
}

auth_http::AuthTokenData record(std::string token, std::int64_t expires_at, std::optional<std::string> base = {}) {
  return {.token = std::move(token),
          .refresh_token = "refresh-1",
          .expires_at = expires_at,
          .user_id = std::nullopt,
          .email = std::nullopt,
          .api_base_url = std::move(base)};
}

void store(auth_http::AuthState& state, auth_http::AuthTokenData r) {
  ASSERT_TRUE(auth_http::set_auth_tokens_state(*state.tokens, std::move(r)).has_value());
}

ApiCall call(std::string base, std::string endpoint, std::string method = "GET", bool requires_auth = false) {
  return {.api_base_url = std::move(base),
          .endpoint = std::move(endpoint),
          .method = std::move(method),
          .body = std::nullopt,
          .requires_auth = requires_auth};
}

TEST(ApiProxy, MapsRepliesToOneValueOrOneText) {
  struct Case {
    const char* name;
    Reply reply;
    std::optional<Json> value;  // none: the failure text below
    std::string error;
  };
  const Case cases[] = {
      {"204 without body", {204, ""}, Json::object(), ""},
      {"blanks and a line break", {200, "   \n", "text/plain"}, Json::object(), ""},
      {"no-break space only", {200, "\xC2\xA0", "text/plain"}, Json::object(), ""},
      {"null", {200, "null"}, Json(nullptr), ""},
      {"array", {200, " [1, \"two\"] "}, Json::array({1, "two"}), ""},
      {"string", {200, "\"s\""}, Json("s"), ""},
      {"plain words", {200, "hello world", "text/plain"}, Json{{"message", "hello world"}}, ""},
      {"words kept untrimmed", {200, " hi \n", "text/plain"}, Json{{"message", " hi \n"}}, ""},
      {"latin-1 charset", {200, "caf\xE9", "text/plain; charset=ISO-8859-1"}, Json{{"message", "café"}}, ""},
      {"broken UTF-8", {200, "a\xFF", "text/plain"}, Json{{"message", "a\xEF\xBF\xBD"}}, ""},
      {"404 with JSON", {404, R"({"error":"nope"})"}, std::nullopt, R"(API error 404: {"error":"nope"})"},
      {"500 empty", {500, ""}, std::nullopt, "API error 500: "},
      {"401", {401, "denied", "text/plain"}, std::nullopt, "API error 401: denied"},
  };
  FakeBackend backend;
  auth_http::AuthState state;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend.script("GET", "/api/reply", {c.reply});
    const ApiResult result = run(state, call(backend.api_base(), "/reply"));
    if (c.value) {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(*result, *c.value);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

TEST(ApiProxy, SendsTheHeaderSetTokenAndBody) {
  FakeBackend backend;
  backend.script("POST", "/api/horses", {{201, R"({"id":7})"}});
  backend.script("GET", "/api/horses", {{200, "[]"}});
  auth_http::AuthState state;
  store(state, record("access-1", auth_http::unix_time_ms() + kHour));

  ApiCall post = call(backend.api_base() + "/", "/horses?page=2", "POST", true);
  post.body = Json{{"name", "Åsa"}};
  const ApiResult created = run(state, post);
  ASSERT_TRUE(created.has_value()) << created.error();
  EXPECT_EQ(*created, (Json{{"id", 7}}));

  ApiCall get = call(backend.api_base(), "horses", "GET", false);
  get.body = Json(nullptr);
  ASSERT_TRUE(run(state, get).has_value());

  const auto sent = backend.requests("/api/horses");
  ASSERT_EQ(sent.size(), 2u);
  const auto& p = sent[0];
  EXPECT_EQ(p.method, "POST");
  EXPECT_EQ(p.header("Accept"), "application/json");
  EXPECT_TRUE(p.header("X-Correlation-ID").starts_with("native-"));
  EXPECT_EQ(p.header("X-App-Version"), "1.4.2");
  EXPECT_EQ(p.header("X-App-Platform"), "linux");
  EXPECT_EQ(p.header("Authorization"), "Bearer access-1");
  EXPECT_EQ(p.header("Content-Type"), "application/json");
  EXPECT_EQ(p.body, "{\"name\":\"Åsa\"}");

  const auto& g = sent[1];
  EXPECT_EQ(g.method, "GET");
  EXPECT_FALSE(g.has_header("Authorization"));
  EXPECT_FALSE(g.has_header("Content-Type"));
  EXPECT_TRUE(g.body.empty());
  EXPECT_NE(g.header("X-Correlation-ID"), p.header("X-Correlation-ID"));
}

TEST(ApiProxy, ChoosesTheBaseUrl) {
  FakeBackend backend;
  backend.script("GET", "/api/me", {{200, R"({"ok":true})"}});
  auth_http::AuthState state;

  const auth_http::ApiBases configured{backend.api_base()};
  ApiCall no_base = call("", "/me");
  no_base.api_base_url = std::nullopt;
  EXPECT_EQ(run(state, no_base, configured).error(), "API base URL is not configured");  // nothing stored either

  store(state, record("access-1", auth_http::unix_time_ms() + kHour, backend.api_base()));
  ApiResult stored_base = run(state, no_base, configured);
  ASSERT_TRUE(stored_base.has_value()) << stored_base.error();
  EXPECT_EQ(*stored_base, (Json{{"ok", true}}));

  // A blank base given by the page does not fall back to the stored one.
  EXPECT_EQ(run(state, call("  ", "/me"), configured).error(), "API base URL is not configured");
  EXPECT_EQ(backend.requests().size(), 1u);
}

TEST(ApiProxy, TheBearerTokenGoesToNoOtherOriginThanTheConfiguredOne) {
  FakeBackend backend;
  FakeBackend listener;  // a loopback listener a page names as its base
  backend.script_refresh({{200, R"({"token":"access-2","refreshToken":"refresh-2"})"}});
  listener.script_refresh({{200, R"({"token":"access-3","refreshToken":"refresh-3"})"}});
  const auth_http::ApiBases configured{backend.api_base()};
  const std::string port = std::to_string(backend.port());
  auth_http::AuthState state;
  for (const auto expires : {auth_http::unix_time_ms() + kHour, std::int64_t{0}}) {  // usable, then expired
    store(state, record("access-1", expires, backend.api_base()));
    for (const std::string& base :
         {listener.api_base(), "http://localhost:" + port + "/api", "https://127.0.0.1:" + port + "/api",
          "http://127.0.0.1:" + port + "@localhost/api", "http://u@127.0.0.1:" + port + "/api"}) {
      SCOPED_TRACE(base);
      const ApiResult refused = run(state, call(base, "/me", "GET", true), configured);
      ASSERT_FALSE(refused.has_value());
      EXPECT_EQ(refused.error(), auth_http::kApiBaseNotAllowed);
    }
  }
  // A record that an older build left with the listener's base is not followed.
  store(state, record("access-1", 0, listener.api_base()));
  ApiCall no_base = call("", "/me", "GET", true);
  no_base.api_base_url = std::nullopt;
  EXPECT_EQ(run(state, no_base, configured).error(), auth_http::kApiBaseNotAllowed);
  EXPECT_TRUE(listener.requests().empty());
  EXPECT_TRUE(backend.requests().empty());
}

TEST(ApiProxy, AuthorisationThroughValidTokenAccess) {
  FakeBackend backend;
  backend.script("GET", "/api/me", {{200, "{}"}});
  backend.script_refresh({{200, R"({"token":"access-2","refreshToken":"refresh-2"})"}});
  auth_http::AuthState state;

  // No stored pair: refused before anything is sent.
  EXPECT_EQ(run(state, call(backend.api_base(), "/me", "GET", true)).error(), "AUTH_REQUIRED: Authentication required");
  EXPECT_TRUE(backend.requests().empty());
  // Without authentication the same call goes out, with no bearer header.
  ASSERT_TRUE(run(state, call(backend.api_base(), "/me", "GET", false)).has_value());

  // A token about to expire is refreshed first, and the new one is sent.
  store(state, record("access-1", auth_http::unix_time_ms() + 30'000));
  ASSERT_TRUE(run(state, call(backend.api_base(), "/me", "GET", true)).has_value());
  ASSERT_EQ(backend.requests(velmora_fakes::kRefreshPath).size(), 1u);
  const auto me = backend.requests("/api/me");
  ASSERT_EQ(me.size(), 2u);
  EXPECT_FALSE(me[0].has_header("Authorization"));
  EXPECT_EQ(me[1].header("Authorization"), "Bearer access-2");

  // A 401 is only an error text: no refresh, no retry, the pair stays.
  backend.script("GET", "/api/admin", {{401, R"({"message":"no"})"}});
  EXPECT_EQ(run(state, call(backend.api_base(), "/admin", "GET", true)).error(), R"(API error 401: {"message":"no"})");
  EXPECT_EQ(backend.requests(velmora_fakes::kRefreshPath).size(), 1u);
  EXPECT_EQ(backend.requests("/api/admin").size(), 1u);
  EXPECT_EQ((*auth_http::read_auth_tokens(*state.tokens))->token, "access-2");
}

TEST(ApiProxy, RefusesMethodsThatAreNoTokenBeforeAnyRefresh) {
  FakeBackend backend;
  auth_http::AuthState state;
  store(state, record("access-1", auth_http::unix_time_ms() - 1));  // expired: a check after it would refresh
  for (const std::string method : {"", "GE T", "GET\r\n", "G\xC3\x89T", "(GET)", "GET/"}) {
    SCOPED_TRACE(method);
    const ApiResult result = run(state, call(backend.api_base(), "/me", method, true));
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().starts_with("Invalid HTTP method: ")) << result.error();
  }
  EXPECT_TRUE(backend.requests().empty());
}

// Answers one request with {} and keeps its request line: the fake back end's
// server refuses methods it does not know before any handler sees them.
class OneShotServer {
 public:
  OneShotServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::listen(fd_, 4);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      const int conn = ::accept(fd_, nullptr, nullptr);
      std::string head;
      char buffer[1024];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(conn, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<std::size_t>(n));
      }
      {
        std::lock_guard lock(mutex_);
        request_line_ = head.substr(0, head.find("\r\n"));
      }
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
      ::send(conn, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(conn);
    });
  }
  ~OneShotServer() {
    thread_.join();
    ::close(fd_);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api"; }
  std::string request_line() {
    std::lock_guard lock(mutex_);
    return request_line_;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::string request_line_;
};

TEST(ApiProxy, SendsOtherTokensAsExtensionMethods) {
  for (const std::string method : {"get", "PURGE"}) {
    SCOPED_TRACE(method);
    auth_http::AuthState state;
    std::string line;
    {
      OneShotServer server;
      const ApiResult result = run(state, call(server.base(), "/x", method));
      ASSERT_TRUE(result.has_value()) << result.error();
      line = server.request_line();
    }
    EXPECT_EQ(line, method + " /api/x HTTP/1.1");
  }
}

TEST(ApiProxy, ReportsRequestsThatGotNoReply) {
  auth_http::AuthState state;
  int closed_port = 0;
  {
    FakeBackend gone;
    closed_port = gone.port();
  }
  const ApiResult refused = run(state, call("http://127.0.0.1:" + std::to_string(closed_port) + "/api", "/me"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("API request failed: ")) << refused.error();

  // A token that is no valid header value fails at the send, and nothing goes out.
  FakeBackend backend;
  store(state, record("access\nX-Injected: 1", auth_http::unix_time_ms() + kHour));
  const ApiResult bad_header = run(state, call(backend.api_base(), "/me", "GET", true));
  ASSERT_FALSE(bad_header.has_value());
  EXPECT_TRUE(bad_header.error().starts_with("API request failed: ")) << bad_header.error();
  EXPECT_EQ(bad_header.error().find("X-Injected"), std::string::npos);  // the token never reaches the text
  EXPECT_TRUE(backend.requests().empty());
}

// A hostile back end's reply (an analysis record 100,000 arrays deep) is an
// error with its reason; the next reply is read. A reply larger than the reader
// takes ends at the transfer's own cap (HostileRepliesAreBoundedAndStayOnTheirOrigin).
TEST(ApiProxy, RefusesRepliesNestedTooDeep) {
  struct Case {
    const char* name;
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {"analysis record of 100,000 brackets", std::string(100'000, '['),
       "API reply could not be read: JSON nested deeper than 128 levels"},
      {"closed, 129 levels", std::string(129, '[') + std::string(129, ']'),
       "API reply could not be read: JSON nested deeper than 128 levels"},
  };
  FakeBackend backend;
  auth_http::AuthState state;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend.script("GET", "/api/analyses/a1", {Reply{200, c.body}});
    const ApiResult result = run(state, call(backend.api_base(), "/analyses/a1"));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
  }
  backend.script("GET", "/api/analyses/a1", {Reply{200, std::string(128, '[') + std::string(128, ']')}});
  const ApiResult deepest = run(state, call(backend.api_base(), "/analyses/a1"));
  ASSERT_TRUE(deepest.has_value()) << deepest.error();
  EXPECT_TRUE(deepest->is_array());
}

}  // namespace

namespace {

// A hostile back end: a redirect to another (loopback) origin, a reply too
// large to hold, and one that never comes.
TEST(ApiProxy, HostileRepliesAreBoundedAndStayOnTheirOrigin) {
  using namespace std::chrono_literals;
  FakeBackend backend;
  FakeBackend other;
  other.script("GET", "/private", {{200, R"({"secret":"of another service"})"}});
  backend.script("GET", "/api/away", {{302, "", "text/plain", 0ms, {{"Location", other.origin() + "/private"}}}});
  backend.script("GET", "/api/huge", {{200, std::string(auth_http::kApiReplyLimit + 1, ' ')}});
  backend.script("GET", "/api/held", {{200, "{}", "application/json", 30s}});
  auth_http::AuthState state;

  const ApiResult away = run(state, call(backend.api_base(), "/away"));
  ASSERT_FALSE(away.has_value());
  EXPECT_EQ(away.error(), "API error 302: ");
  EXPECT_TRUE(other.requests().empty());

  const ApiResult huge = run(state, call(backend.api_base(), "/huge"));
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(huge.error(), "API request failed: the reply is larger than the 33554432 bytes allowed");

  const auto started = std::chrono::steady_clock::now();
  const ApiResult held = run(state, call(backend.api_base(), "/held"), {}, 1s);
  ASSERT_FALSE(held.has_value());
  EXPECT_TRUE(held.error().starts_with("API request failed: Operation too slow")) << held.error();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

}  // namespace
