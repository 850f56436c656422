/*
 * Runs the HTTP plugin's commands against loopback servers and checks what the page gets back:
 * heads, bodies, refusals, cancellations, time limits and cookies. A request takes several calls:
 * "fetch" checks the address and headers and answers a resource id, "fetch_send" answers the head,
 * and repeated "fetch_read_body" calls hand out the body until an empty chunk. The fixture's
 * open() and fetch() wrap these steps, while tests that must act between them call the commands
 * one by one. The server's hit counter shows whether a refused request reached the network. The
 * stall test skips the commands and drives a FetchRequest directly, to set its limits itself.
 */
#include "plugins/http/http_plugin.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <strings.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "auth_http/reply_limits.hpp"
#include "host/plugin_sql/plugin_call.hpp"
#include "plugins/http/fetch_request.hpp"

namespace {

using plugin_test::Json;
using namespace std::chrono_literals;

// A loopback server on an ephemeral port, stopped with the test.
class Server {
 public:
  httplib::Server http;
  int port = 0;
  // Atomic because the logger raises it on the server's threads while the test reads it on its
  // own.
  std::atomic<int> hits{0};

  void start() {
    http.set_logger([this](const httplib::Request&, const httplib::Response&) { ++hits; });
    // The system picks a free port, so test processes running side by side do not collide. Binding
    // before the thread starts means port is already set when the caller builds its first url().
    port = http.bind_to_any_port("127.0.0.1");
    // The thread stays in listen_after_bind() until stop(). The wait below makes sure the loop is
    // running before start() returns, so that a later stop() has something to end.
    thread_ = std::thread([this] { http.listen_after_bind(); });
    while (!http.is_running()) std::this_thread::sleep_for(1ms);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
  ~Server() {
    // stop() makes the listening loop return, so it has to come before the join. The joinable
    // check covers a server that was never started, as when SetUp gives up before start().
    http.stop();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

// What fetch() gathers from one request: the JSON answer of "fetch_send", the joined body, and how
// many non-empty reads it took.
struct Fetched {
  Json head;
  std::string body;
  std::size_t chunks = 0;
};

class HttpPluginTest : public ::testing::Test {
 protected:
  // Declared first, so it exists before the app and the plugin are made and is destroyed after
  // them.
  plugin_test::TempHome home;
  shell::AppHandle app = plugin_test::make_app();
  shell::Plugin plugin = plugins::http_plugin();
  Server server;
  shell::CommandScope scope;

  void SetUp() override {
    // A fatal failure here makes gtest skip the test body, so no test runs on a plugin that was
    // not set up.
    ASSERT_TRUE(plugin.setup(app));
    // 201 and not the usual 200, so a test can tell that the status was carried through and that a
    // redirect really ended here.
    server.http.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
      res.status = 201;
      res.set_header("X-Test", "a");
      res.set_content("hi", "text/plain");
    });
    // Sends the request back as JSON, so that a test can compare what arrived at the server with
    // what the page asked for.
    server.http.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      Json j{{"method", req.method},
             {"type", req.get_header_value("Content-Type")},
             {"custom", req.get_header_value("X-Custom")},
             {"body", req.body}};
      res.set_content(j.dump(), "application/json");
    });
    server.http.Get("/to-hello",
                    [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hello", 302); });
    server.http.Post("/see-other",
                     [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hello", 303); });
    server.start();
    // Has to follow start(), because the port is part of the pattern. A second server on another
    // port is therefore outside the scope until a test adds it.
    scope.allow = {Json(fmt::format("http://127.0.0.1:{}/**", server.port))};
  }

  // Uses the fixture's scope as it stands at the time of the call, so a test may change it first.
  // With raw set, the body travels as bytes beside the JSON arguments, which needs an Invoke built
  // here.
  plugin_test::Answer call(const std::string& cmd, Json args, shell::Bytes body = {}, bool raw = false) {
    if (raw) {
      plugin_test::Pending pending;
      shell::Invoke invoke{.command = cmd,
                           .args = std::move(args),
                           .body = std::move(body),
                           .raw_body = true,
                           .origin = {},
                           .scope = scope,
                           .webview = nullptr,
                           .resolver = pending.resolver()};
      EXPECT_TRUE(plugin.handler(app, invoke));
      // A missing answer becomes a failed one with a recognisable text, so the caller's own checks
      // report it.
      return pending.wait().value_or(plugin_test::Answer{false, Json("<no answer>"), {}, false});
    }
    return plugin_test::call(app, plugin, cmd, std::move(args), scope);
  }

  // First step of a request: returns the resource id the later commands need. Any body given, even
  // an empty string, takes the raw path; copying by iterators keeps NUL bytes.
  std::uint64_t open(Json args, std::optional<std::string> body = std::nullopt) {
    auto a = body ? call("fetch", std::move(args), shell::Bytes(body->begin(), body->end()), true)
                  : call("fetch", std::move(args));
    EXPECT_TRUE(a.ok) << a.value.dump();
    // A refusal carries a text in value, and reading that as a number would throw; 0 lets the test
    // run on to its next check.
    return a.ok ? a.value.get<std::uint64_t>() : 0;
  }

  // Runs a whole request that is expected to succeed. Tests that expect a refusal use open() and
  // call() instead, since the checks in here would fail.
  Fetched fetch(Json args, std::optional<std::string> body = std::nullopt) {
    Fetched out;
    auto rid = open(std::move(args), std::move(body));
    auto head = call("fetch_send", {{"rid", rid}});
    EXPECT_TRUE(head.ok) << head.value.dump();
    out.head = head.value;
    for (;;) {
      auto chunk = call("fetch_read_body", {{"rid", rid}});
      EXPECT_TRUE(chunk.ok) << chunk.value.dump();
      // A successful read without bytes marks the end of the body. A failed read must leave the
      // loop too, or a broken request would be read forever.
      if (!chunk.ok || chunk.bytes.empty()) break;
      EXPECT_LE(chunk.bytes.size(), 1u << 20);
      out.body.append(chunk.bytes.begin(), chunk.bytes.end());
      ++out.chunks;
    }
    return out;
  }

  // The head lists headers as [name, value] pairs. Names are compared without regard to case, as
  // HTTP defines them, and the first match wins. An absent header gives nullopt, which differs
  // from an empty value.
  static std::optional<std::string> header(const Json& head, const std::string& name) {
    for (const auto& pair : head["headers"])
      if (strcasecmp(pair[0].get<std::string>().c_str(), name.c_str()) == 0) return pair[1].get<std::string>();
    return std::nullopt;
  }
};

TEST_F(HttpPluginTest, AnswersStatusHeadersAndBody) {
  auto got = fetch({{"url", server.url("/hello")}});
  EXPECT_EQ(got.head["status"], 201);
  EXPECT_EQ(got.head["statusText"], "Created");
  EXPECT_EQ(got.head["url"], server.url("/hello"));
  EXPECT_EQ(got.head["redirected"], false);
  EXPECT_EQ(header(got.head, "x-test"), "a");
  EXPECT_EQ(got.body, "hi");

  // The lower-case "post" has to reach the server as "POST". The body is built with its length of
  // 3, because from the literal alone the string would end at the NUL and hold just "a".
  auto posted = fetch({{"url", server.url("/echo")},
                       {"method", "post"},
                       {"headers", Json::array({Json::array({"Content-Type", "text/plain;charset=UTF-8"}),
                                                Json::array({"X-Custom", "1"})})}},
                      std::string("a\0b", 3));
  EXPECT_EQ(Json::parse(posted.body), (Json{{"method", "POST"},
                                            {"type", "text/plain;charset=UTF-8"},
                                            {"custom", "1"},
                                            {"body", std::string("a\0b", 3)}}));
}

TEST_F(HttpPluginTest, RefusedUrlsMakeNoConnection) {
  // Narrowed to /allowed/, so each case misses for its own reason: another path, dots that lead
  // back out to /hello, another name for the same machine, another scheme, and text that is no
  // address at all.
  scope.allow = {Json(fmt::format("http://127.0.0.1:{}/allowed/**", server.port))};
  const std::string cases[] = {server.url("/hello"), server.url("/allowed/../hello"),
                               fmt::format("http://localhost:{}/allowed/x", server.port), "file:///etc/passwd",
                               "not a url"};
  for (const auto& url : cases) {
    SCOPED_TRACE(url);
    auto a = call("fetch", {{"url", url}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, "url not allowed on the configured scope: " + url);
  }
  // The refusals come from "fetch" itself, before anything is sent, so the server has seen no
  // request.
  EXPECT_EQ(server.hits, 0);
}

// A line break inside a value would end the header line and make X-Injected a header of its own,
// and a header name may not hold a space. Both are refused at "fetch", and the message for the
// value names just the header.
TEST_F(HttpPluginTest, RefusesHeadersThatWouldAddLines) {
  auto a = call(
      "fetch", {{"url", server.url("/hello")}, {"headers", Json::array({Json::array({"X-A", "1\r\nX-Injected: 2"})})}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "invalid header value for X-A");
  auto b = call("fetch", {{"url", server.url("/hello")}, {"headers", Json::array({Json::array({"Bad Name", "1"})})}});
  EXPECT_EQ(b.value, "invalid header name: Bad Name");
}

TEST_F(HttpPluginTest, StreamsALargeBodyInChunks) {
  constexpr std::size_t kSize = 30u * 1000 * 1000;
  server.http.Get("/large", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(kSize, "application/octet-stream",
                             [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               // httplib calls the provider again with the next offset until the
                               // whole length is sent, so each call may write a part, here at most
                               // 64 KiB.
                               std::string block(std::min<std::size_t>(length, 64 * 1024), '\0');
                               // The byte at position n is n % 251, so position 1234567 holds 149.
                               // As 251 does not divide the block size, a lost or repeated block
                               // shifts the pattern and shows up in the samples below.
                               for (std::size_t i = 0; i < block.size(); ++i)
                                 block[i] = static_cast<char>((offset + i) % 251);
                               return sink.write(block.data(), block.size());
                             });
  });
  auto got = fetch({{"url", server.url("/large")}});
  ASSERT_EQ(got.body.size(), kSize);
  // 30000000 / 1048576 rounds down to 28, so at least 29 reads are required.
  EXPECT_GT(got.chunks, kSize / (1u << 20));  // no read hands out more than 1 MiB
  for (std::size_t i : {std::size_t{0}, std::size_t{1234567}, kSize - 1})
    EXPECT_EQ(static_cast<unsigned char>(got.body[i]), i % 251) << i;
}

TEST_F(HttpPluginTest, CancellingTheBodyStopsTheTransfer) {
  std::atomic<bool> server_saw_close{false};
  server.http.Get("/endless", [&](const httplib::Request&, httplib::Response& res) {
    // A chunked reply announces no length, so this one goes on until the client closes the
    // connection and write() fails.
    res.set_chunked_content_provider("application/octet-stream", [&](std::size_t, httplib::DataSink& sink) {
      std::string block(16 * 1024, 'x');
      if (!sink.write(block.data(), block.size())) {
        server_saw_close = true;
        return false;
      }
      return true;
    });
  });
  auto rid = open({{"url", server.url("/endless")}});
  ASSERT_TRUE(call("fetch_send", {{"rid", rid}}).ok);
  auto first = call("fetch_read_body", {{"rid", rid}});
  ASSERT_TRUE(first.ok);
  // Bytes have arrived, so the cancel below hits a transfer that is under way and not one still
  // waiting to start.
  EXPECT_FALSE(first.bytes.empty());
  EXPECT_TRUE(call("fetch_cancel_body", {{"rid", rid}}).ok);
  // Cancelling also gives up the resource id, so a later read is answered as for an unknown one.
  EXPECT_EQ(call("fetch_read_body", {{"rid", rid}}).value, fmt::format("resource id {} is invalid", rid));
  // The server notices the close only when one of its writes fails, some time after the cancel was
  // answered; up to 100 x 50 ms = 5 s are allowed.
  for (int i = 0; i < 100 && !server_saw_close; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(server_saw_close);
}

TEST_F(HttpPluginTest, CancellingASendRejectsIt) {
  // The reply comes long after the cancel, so a loaded machine cannot let the
  // reply win the race; the request is cancelled once the server has it.
  std::atomic<bool> arrived{false};
  server.http.Get("/slow", [&arrived](const httplib::Request&, httplib::Response& res) {
    arrived = true;
    std::this_thread::sleep_for(6s);
    res.set_content("late", "text/plain");
  });
  auto rid = open({{"url", server.url("/slow")}});
  plugin_test::Pending pending;
  // Built by hand because call() waits for the answer, and here the cancel has to be sent while
  // this answer is still open.
  shell::Invoke send{.command = "fetch_send",
                     .args = {{"rid", rid}},
                     .body = {},
                     .raw_body = false,
                     .origin = {},
                     .scope = scope,
                     .webview = nullptr,
                     .resolver = pending.resolver()};
  ASSERT_TRUE(plugin.handler(app, send));
  for (int i = 0; i < 500 && !arrived; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(arrived);
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(call("fetch_cancel", {{"rid", rid}}).ok);
  auto answer = pending.wait(5s);
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->value, "request cancelled");
  // The handler sleeps for 6 s, so an answer within 4 s can only come from the cancel.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4000ms);
}

TEST_F(HttpPluginTest, FollowsRedirectsInsideTheScopeOnly) {
  auto followed = fetch({{"url", server.url("/to-hello")}});
  EXPECT_EQ(followed.head["status"], 201);
  EXPECT_EQ(followed.head["url"], server.url("/hello"));
  EXPECT_EQ(followed.head["redirected"], true);
  EXPECT_EQ(followed.body, "hi");

  auto see_other = fetch({{"url", server.url("/see-other")}, {"method", "POST"}}, std::string("x"));
  EXPECT_EQ(see_other.head["status"], 201);  // 303 turns the POST into a GET of /hello

  // With no redirections allowed, the 302 itself is the result, and its Location is passed on as
  // the server wrote it.
  auto manual = fetch({{"url", server.url("/to-hello")}, {"maxRedirections", 0}});
  EXPECT_EQ(manual.head["status"], 302);
  EXPECT_EQ(header(manual.head, "location"), "/hello");

  Server other;
  other.http.Get("/",
                 [](const httplib::Request&, httplib::Response& res) { res.set_content("outside", "text/plain"); });
  other.start();
  server.http.Get("/away",
                  [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(other.url("/"), 302); });
  // The first address is inside the scope, so opening succeeds. The target is checked when the
  // redirect is met during the send, and the second server must not see a request.
  auto rid = open({{"url", server.url("/away")}});
  auto refused = call("fetch_send", {{"rid", rid}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "url not allowed on the configured scope: " + other.url("/"));
  EXPECT_EQ(other.hits, 0);
}

TEST_F(HttpPluginTest, TimesOut) {
  server.http.Get("/stall", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(2s);
    res.set_content("late", "text/plain");
  });
  auto rid = open({{"url", server.url("/stall")}, {"timeout", 300}});
  auto started = std::chrono::steady_clock::now();
  auto a = call("fetch_send", {{"rid", rid}});
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.value.get<std::string>().find("timed out"), std::string::npos) << a.value.dump();
  // 1500 ms lies well above the 300 ms limit and below the handler's 2 s, so the error must come
  // from the limit and not from the late reply.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
}

TEST_F(HttpPluginTest, KeepsCookiesInTheDataFolderAndOutOfThePage) {
  server.http.Get("/set", [](const httplib::Request&, httplib::Response& res) {
    // Path=/ makes the cookie apply to /get as well; without it the path would be derived from the
    // address that set it.
    res.set_header("Set-Cookie", "session=abc; Path=/; Max-Age=3600; HttpOnly");
    res.set_header("Set-Cookie2", "legacy=1");
    res.set_content("set", "text/plain");
  });
  server.http.Get("/get", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.get_header_value("Cookie"), "text/plain");
  });
  auto set = fetch({{"url", server.url("/set")}});
  EXPECT_EQ(header(set.head, "set-cookie"), std::nullopt);  // as a browser's fetch, never shown to the page
  EXPECT_EQ(header(set.head, "set-cookie2"), std::nullopt);
  EXPECT_EQ(header(set.head, "content-type"), "text/plain");
  // A separate request sends the cookie back, so cookies are shared between the plugin's requests.
  // The exact match also shows that the Set-Cookie2 value was not kept.
  EXPECT_EQ(fetch({{"url", server.url("/get")}}).body, "session=abc");
  auto file = home.root() / "data" / plugin_test::kIdentifier / "http-cookies.txt";
  ASSERT_TRUE(std::filesystem::exists(file));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits. The file holds login sessions, so only its owner may read
  // or write it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace

namespace {

// A redirect never leaves the request's origin, even to a server the scope
// admits: no page body or header goes on, no reply of another service comes back.
TEST_F(HttpPluginTest, RedirectsStayOnTheRequestsOrigin) {
  Server other;
  other.http.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("other", "text/plain"); });
  other.http.Post("/",
                  [](const httplib::Request&, httplib::Response& res) { res.set_content("took it", "text/plain"); });
  other.start();
  // Now the scope admits the target, so the scope refusal seen in
  // FollowsRedirectsInsideTheScopeOnly cannot occur and the origin rule has to refuse.
  scope.allow.push_back(Json(fmt::format("http://127.0.0.1:{}/**", other.port)));
  // 307 and 308 would repeat the method and body at the new address, while a 302 commonly turns a
  // POST into a GET; all three have to stop.
  for (int status : {302, 307, 308}) {
    server.http.Post(
        fmt::format("/post-away-{}", status),
        [&, status](const httplib::Request&, httplib::Response& res) { res.set_redirect(other.url("/"), status); });
  }
  server.http.Get("/away",
                  [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(other.url("/"), 302); });
  server.http.Post("/here-308",
                   [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo", 308); });

  struct Case {
    std::string path;
    std::string method;
  };
  const Case away[] = {
      {"/away", "GET"}, {"/post-away-302", "POST"}, {"/post-away-307", "POST"}, {"/post-away-308", "POST"}};
  for (const auto& c : away) {
    SCOPED_TRACE(c.path);
    // Opening succeeds because the first address is allowed. The header and body are what would
    // leak if the redirect were followed.
    auto rid =
        open({{"url", server.url(c.path)}, {"method", c.method}, {"headers", {{"Authorization", "Bearer page"}}}},
             std::string("{\"secret\":1}"));
    auto refused = call("fetch_send", {{"rid", rid}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, "redirect to another origin not followed: " + other.url("/"));
  }
  EXPECT_EQ(other.hits, 0);

  // On its own origin a 308 keeps the method and the body, as a browser does.
  auto kept = fetch({{"url", server.url("/here-308")}, {"method", "POST"}}, std::string("x"));
  EXPECT_EQ(kept.head["status"], 200);
  EXPECT_EQ(Json::parse(kept.body)["body"], "x");
}

TEST_F(HttpPluginTest, AReplyAnnouncingMoreThanTheLimitIsRefused) {
  server.http.Get("/huge", [](const httplib::Request&, httplib::Response& res) {
    // One byte over the limit is announced but just one byte is written per call, so the refusal
    // must rest on the announced length and come with the head.
    res.set_content_provider(auth_http::kPageFetchLimit + 1, "application/octet-stream",
                             [](std::size_t, std::size_t, httplib::DataSink& sink) { return sink.write("x", 1); });
  });
  auto rid = open({{"url", server.url("/huge")}});
  auto refused = call("fetch_send", {{"rid", rid}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "error sending request for url (" + server.url("/huge") +
                               "): the reply is larger than the 1073741824 bytes allowed");

  // A HEAD brings no body, whatever length it announces.
  auto head = fetch({{"url", server.url("/huge")}, {"method", "HEAD"}});
  // httplib answers a HEAD through the GET handler, so the same oversized length is announced here
  // and must not lead to a refusal.
  EXPECT_EQ(head.head["status"], 200);
  EXPECT_EQ(head.body, "");
}

}  // namespace

namespace {

// Holds the fake's handlers until the test ends, whatever way it ends.
struct Hold {
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  void wait() {
    std::unique_lock lock(mutex);
    // The predicate covers spurious wake-ups and a handler that arrives after the release.
    changed.wait(lock, [this] { return released; });
  }
  ~Hold() {
    {
      // Set under the mutex, so a handler cannot check the flag, miss the change and then sleep
      // through the notification.
      std::lock_guard lock(mutex);
      released = true;
    }
    changed.notify_all();
  }
};

// A reply that announces a large body, sends a byte and then nothing ends with
// a clear error at the stall window, not at the page's far later time limit.
TEST_F(HttpPluginTest, AReplyThatStallsEndsAtTheStallWindow) {
  // A local of the test body, so it is destroyed before the fixture's server, also when an ASSERT
  // returns early. Otherwise the server's shutdown would wait for a handler that never returns.
  Hold hold;
  server.http.Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(std::size_t{10'000'000'000}, "application/octet-stream",
                             [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               // The first call sends one byte; the next comes with offset 1 and
                               // blocks, leaving the connection open but silent.
                               if (offset == 0) return sink.write("x", 1);
                               hold.wait();
                               return false;
                             });
  });
  plugins::http::RequestConfig config;
  config.url = server.url("/stall");
  config.scope = scope;
  config.stall_window = 1s;
  // Above the 10'000'000'000 bytes announced, so that the size limit does not refuse the reply
  // before it can stall.
  config.max_body = std::uint64_t{20'000'000'000};
  auto request = std::make_shared<plugins::http::FetchRequest>(1, config);
  const auto started = std::chrono::steady_clock::now();
  plugin_test::Pending head;
  request->send(head.resolver());
  auto answered = head.wait();
  ASSERT_TRUE(answered && answered->ok) << (answered ? answered->value.dump() : "no head");

  std::optional<plugin_test::Answer> read;
  // The single byte may be handed out first, so reading goes on until an error or the end of the
  // body; the checks below accept only the error.
  do {
    plugin_test::Pending chunk;
    request->read_body(chunk.resolver(), [] {});
    read = chunk.wait();
    ASSERT_TRUE(read);
  } while (read->ok && !read->bytes.empty());
  EXPECT_FALSE(read->ok);
  EXPECT_EQ(read->value, "error sending request for url (" + config.url + "): no data for 1 s, the transfer stalled");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

}  // namespace
