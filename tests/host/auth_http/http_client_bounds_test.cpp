// The HTTP client against a hostile server: redirects that would carry a body
// or a credential elsewhere, replies too large to hold, and replies that stall.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/resource.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "auth_http/http_client.hpp"
#include "auth_http/request_helpers.hpp"

namespace auth_http {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

HttpRequest get(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  return request;
}

// A loopback server on a port of its own (so a second one is another origin)
// that counts what it was sent.
class Server {
 public:
  Server() {
    // Runs before a route is looked up, so a request to an unknown path is counted too. Returning
    // Unhandled lets the normal route still answer.
    http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard lock(mutex);
      ++hits;
      bodies.push_back(req.body);
      if (req.has_header("Authorization")) authorisations.push_back(req.get_header_value("Authorization"));
      return httplib::Server::HandlerResponse::Unhandled;
    });
  }
  void start() {
    // The port is bound on the calling thread before the listener starts, so url() is usable once
    // start() returns. Before that the port is 0.
    port = http.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { http.listen_after_bind(); });
    while (!http.is_running()) std::this_thread::sleep_for(1ms);
  }
  // Held handlers are let go first: join() waits for the listener, which could not finish while a
  // handler still sat in hold(). The thread is joinable only if start() was called.
  ~Server() {
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    release.notify_all();
    http.stop();
    if (thread.joinable()) thread.join();
  }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port) + std::string(path);
  }
  // Holds a handler until the server shuts down.
  void hold() {
    std::unique_lock lock(mutex);
    // The predicate covers a release that came before this wait, as well as spurious wake-ups.
    release.wait(lock, [this] { return released; });
  }

  httplib::Server http;
  int port = 0;
  std::thread thread;
  std::mutex mutex;
  std::condition_variable release;
  bool released = false;
  int hits = 0;
  std::vector<std::string> bodies;
  std::vector<std::string> authorisations;
};

// Whether a redirect was followed shows in two places: the status the caller gets, and the hit
// count of the second server, which must stay at zero.
TEST(HttpClientBounds, RedirectsNeverCarryABodyOrACredentialAndNeverLeaveTheOrigin) {
  Server other;  // another origin: here a loopback service the back end points at
  other.http.Get("/secret", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("other origin's data", "text/plain");
  });
  other.http.Post("/steal",
                  [](const httplib::Request&, httplib::Response& res) { res.set_content("got it", "text/plain"); });
  other.start();
  // Declared after the other server, so it is destroyed first; its handlers hold a reference to
  // that one.
  Server back_end;
  back_end.http.Get(
      "/away", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(other.url("/secret"), 302); });
  back_end.http.Post("/refresh-token", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(other.url("/steal"), 307);
  });
  // A 307 asks for the same method and body again. Had the client followed it, the answer would be
  // 200 with "echo", not the 307 the table expects.
  back_end.http.Post("/here-307",
                     [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo", 307); });
  // Two rows use this route: without a credential it ends at 200 "done", with a bearer token the
  // 302 itself comes back.
  back_end.http.Get("/here", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/final", 302); });
  back_end.http.Get("/final",
                    [](const httplib::Request&, httplib::Response& res) { res.set_content("done", "text/plain"); });
  back_end.http.Post("/echo",
                     [](const httplib::Request&, httplib::Response& res) { res.set_content("echo", "text/plain"); });
  back_end.start();

  struct Case {
    const char* name;
    std::string method;
    std::string path;
    bool json_body;
    bool bearer;
    long status;  // of the answer the caller gets
    // Compared only when the status is 200; the redirect rows leave it empty.
    std::string body;
  };
  const Case cases[] = {
      {"a 302 to another origin is the answer", "GET", "/away", false, false, 302, ""},
      {"a 307 with a refresh token is not sent on", "POST", "/refresh-token", true, false, 307, ""},
      {"a 307 with a body is not followed on the origin either", "POST", "/here-307", true, false, 307, ""},
      {"a credentialed GET follows nothing", "GET", "/here", false, true, 302, ""},
      {"a plain GET follows its own origin", "GET", "/here", false, false, 200, "done"},
  };
  HttpClient client({2s, 5s});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest request;
    request.method = c.method;
    request.url = back_end.url(c.path);
    if (c.json_body) request.set_json_body(shell::Json{{"refreshToken", "R-secret"}});
    if (c.bearer) add_bearer_auth(request, "a.b.c");
    auto reply = client.send(request);
    // A redirect that is not followed still counts as a reply, not as an error.
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(reply->status, c.status);
    EXPECT_THAT(reply->body, ::testing::Not(HasSubstr("other origin")));
    if (c.status == 200) {
      EXPECT_EQ(reply->body, c.body);
    }
  }
  // The counters are written on the server's threads, hence the lock.
  std::lock_guard lock(other.mutex);
  EXPECT_EQ(other.hits, 0);
  EXPECT_TRUE(other.authorisations.empty());
}

TEST(HttpClientBounds, AReplyPastItsCapIsRefusedWithoutBeingHeld) {
  // 256 MiB, which is 4096 pieces of 64 KiB. The server sends the same static piece again and
  // again, so its own side adds little to the memory measured below.
  constexpr std::size_t kHuge = std::size_t{256} << 20;
  static const std::array<char, 64 * 1024> kPiece{};
  // Added to on the server's threads and read by the test, so it is atomic. It stands before the
  // server because the handlers refer to it until the server is gone.
  std::atomic<std::size_t> served{0};
  Server server;
  auto serve = [&](long status, bool announce) {
    return [&, status, announce](const httplib::Request&, httplib::Response& res) {
      res.status = static_cast<int>(status);
      // Copied into the response rather than referred to: the body is pulled after the route
      // handler has returned and this local is gone.
      auto provide = [&](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= kHuge) {
          sink.done();
          return true;
        }
        served += kPiece.size();
        return sink.write(kPiece.data(), kPiece.size());
      };
      // With an announced length a client can refuse from the header alone. A chunked reply states
      // no total, so its size shows only as the bytes arrive.
      if (announce) {
        res.set_content_provider(
            kHuge, "application/json",
            [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) { return provide(offset, sink); });
      } else {
        res.set_chunked_content_provider("application/json", provide);
      }
    };
  };
  server.http.Get("/announced", serve(200, true));
  server.http.Get("/chunked", serve(200, false));
  server.http.Get("/error-page", serve(500, false));
  server.start();

  // The server runs in this same process, so the figure covers both sides. ru_maxrss is a peak
  // that does not fall again, so the difference bounds the growth over all three sends.
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  HttpClient client({2s, 60s});
  for (const char* path : {"/announced", "/chunked"}) {
    SCOPED_TRACE(path);
    served = 0;
    auto reply = client.send(get(server.url(path)));
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error(), reply_too_large(kApiReplyLimit));
    // Some bytes beyond the cap may already be in socket buffers, so the count is not exact.
    // Staying under 128 MiB shows that the transfer was cut off rather than read to its end and
    // then refused.
    EXPECT_LT(served.load(), kHuge / 2);
  }
  // An error page keeps the head of its text for the message, and ends there.
  served = 0;
  auto error_page = client.send(get(server.url("/error-page")));
  ASSERT_TRUE(error_page.has_value()) << error_page.error();
  EXPECT_EQ(error_page->status, 500);
  // Unlike the 200 replies above, an oversized error reply succeeds, with its body cut to exactly
  // this limit.
  EXPECT_EQ(error_page->body.size(), kErrorReplyLimit);
  EXPECT_LT(served.load(), kHuge / 2);

  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  // At most what the cap lets in (with the string's doubling), far below the reply.
  const long held_kib = static_cast<long>(2 * kApiReplyLimit / 1024 + 16 * 1024);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, held_kib) << "KiB of resident memory grown";
  // Checks the bound itself: were it as large as half the reply, the memory check above would
  // prove little.
  EXPECT_LT(held_kib * 1024, static_cast<long>(kHuge / 2));
}

TEST(HttpClientBounds, AReplyThatStallsEndsWithTheSpeedLimit) {
  Server server;
  server.http.Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
    // Announces 10 GB, sends a byte, then nothing until the server closes.
    res.set_content_provider(std::size_t{10'000'000'000}, "application/octet-stream",
                             [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               // One byte gets the body under way, so the stall happens in
                               // mid-transfer and not while waiting for the headers.
                               if (offset == 0) return sink.write("x", 1);
                               server.hold();
                               return false;
                             });
  });
  server.start();
  // No overall time limit is set, which leaves the speed limit of 1 byte per second over 1 s to
  // end the transfer.
  HttpClient client({2s, std::nullopt, LowSpeedLimit{.bytes_per_second = 1, .window = 1s}});
  HttpRequest request = get(server.url("/stall"));
  // Raised above the 10 GB announced, so that the reply is not refused for its size before it can
  // stall.
  request.max_body = std::uint64_t{20'000'000'000};
  const auto started = std::chrono::steady_clock::now();
  auto reply = client.send(request);
  ASSERT_FALSE(reply.has_value());
  EXPECT_THAT(reply.error(), HasSubstr("too slow"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

}  // namespace
}  // namespace auth_http
