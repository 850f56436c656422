/*
 * Sends requests through the HTTP client to a loopback server and checks both ends: what the
 * server received, and the status, body, headers or error the caller gets. Each test builds its
 * own back end, with routes that echo, redirect, fail or answer late. The blocking send is tried
 * with its time limit and a stop token; the asynchronous one hands its blocking work to a runner
 * supplied by the test.
 */
#include "auth_http/http_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <thread>

#include "auth_http/request_helpers.hpp"

namespace auth_http {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

HttpRequest make_request(std::string url, std::string method = "GET") {
  HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  return request;
}

// A loopback server that records what it received.
class FakeBackEnd {
 public:
  FakeBackEnd() {
    server_.Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      // Only this route records its request, so the redirect and error routes leave the stored one
      // alone.
      last_ = req;
      res.set_content(R"({"ok":true})", "application/json");
    });
    server_.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/final"); });
    server_.Get("/final", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("X-Final", "yes");
      res.set_content("done", "text/plain");
    });
    // Redirects to itself without end, so a send finishes only when the client gives up.
    server_.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
    server_.Get("/fail", [](const httplib::Request&, httplib::Response& res) {
      res.status = 503;
      res.set_content("busy", "text/plain");
    });
    server_.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      // Waiting gives up the mutex, so other handlers and the destructor can take it. The 5 s are
      // longer than the 3 s and 4 s the timeout test allows, so a client that sat out the reply
      // would fail there.
      release_.wait_for(lock, 5s, [this] { return released_; });
      res.set_content("late", "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~FakeBackEnd() {
    {
      // Set before the server is stopped, so that a handler still waiting in the slow route
      // returns at once and does not hold up the join for the rest of its 5 s.
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    release_.notify_all();
    server_.stop();
    thread_.join();
  }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  // Returns a copy made under the lock, so the caller can read it while the server goes on
  // handling requests.
  httplib::Request last() {
    std::lock_guard lock(mutex_);
    return last_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable release_;
  bool released_ = false;
  httplib::Request last_;
};

TEST(HttpClient, SendsTheBuiltRequest) {
  FakeBackEnd back_end;
  HttpClient client({8s, 15s});

  HttpRequest request = make_request(back_end.url("/echo"), "POST");
  add_correlation_id(request, "native-ff-10");
  request.merge_headers(add_app_headers("1.4.2"));
  add_bearer_auth(request, "a.b.c");
  request.set_json_body(shell::Json{{"refreshToken", "r"}});
  auto response = client.send(request);
  ASSERT_TRUE(response.has_value()) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, R"({"ok":true})");
  // The lower-case name checks that header lookup ignores case.
  EXPECT_EQ(response->header("content-type"), "application/json");

  // The handler stores the request before it answers, so once send() has returned a reply this is
  // the request just sent.
  const auto seen = back_end.last();
  EXPECT_EQ(seen.get_header_value("X-Correlation-ID"), "native-ff-10");
  EXPECT_EQ(seen.get_header_value("X-App-Version"), "1.4.2");
  EXPECT_EQ(seen.get_header_value("X-App-Platform"), "linux");
  EXPECT_EQ(seen.get_header_value("Authorization"), "Bearer a.b.c");
  EXPECT_EQ(seen.get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(seen.get_header_value("Accept"), "*/*");  // none set: the client's default
  EXPECT_EQ(seen.body, R"({"refreshToken":"r"})");

  // A POST without a body carries no implicit form content type.
  auto bare = client.send(make_request(back_end.url("/echo"), "POST"));
  ASSERT_TRUE(bare.has_value()) << bare.error();
  EXPECT_FALSE(back_end.last().has_header("Content-Type"));
  EXPECT_EQ(back_end.last().body, "");
}

TEST(HttpClient, StatusesRedirectsAndTransportFailures) {
  FakeBackEnd back_end;
  HttpClient client({2s, std::nullopt});

  auto moved = client.send(make_request(back_end.url("/moved")));
  ASSERT_TRUE(moved.has_value()) << moved.error();
  EXPECT_EQ(moved->status, 200);
  EXPECT_EQ(moved->body, "done");
  EXPECT_EQ(moved->header("X-Final"), "yes");
  EXPECT_EQ(moved->header("Location"), std::nullopt);  // headers of the last response only

  // An error status is still a reply: the result holds a value, and the caller has to look at the
  // status.
  auto failed = client.send(make_request(back_end.url("/fail")));
  ASSERT_TRUE(failed.has_value()) << failed.error();
  EXPECT_EQ(failed->status, 503);
  EXPECT_EQ(failed->body, "busy");

  auto looping = client.send(make_request(back_end.url("/loop")));
  ASSERT_FALSE(looping.has_value());
  EXPECT_THAT(looping.error(), HasSubstr("redirect"));

  auto refused = client.send(make_request("http://127.0.0.1:1/x"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_FALSE(refused.error().empty());

  // This file normally exists on Linux, so the failure is due to the scheme and not to a missing
  // file.
  auto other_scheme = client.send(make_request("file:///etc/hostname"));
  ASSERT_FALSE(other_scheme.has_value());
}

TEST(HttpClient, TimeoutAndCancellation) {
  FakeBackEnd back_end;
  HttpClient timed({0ms, 300ms});
  const auto start = std::chrono::steady_clock::now();
  auto late = timed.send(make_request(back_end.url("/slow")));
  ASSERT_FALSE(late.has_value());
  EXPECT_THAT(late.error(), HasSubstr("timed out"));
  // The same start time serves the second half too: about 300 ms pass here and 200 ms before the
  // cancel, well within the 4 s checked at the end.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);

  HttpClient client;
  std::stop_source stop;
  std::thread canceller([&] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  auto cancelled = client.send(make_request(back_end.url("/slow")), stop.get_token());
  // Joined before the assertion, because a failed ASSERT returns from the test and destroying a
  // joinable thread ends the process.
  canceller.join();
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error(), "request cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
}

TEST(HttpClient, AsyncSendCompletesOnTheCallersExecutor) {
  FakeBackEnd back_end;
  asio::io_context io;
  std::vector<std::thread> pool;
  // Each blocking job gets a thread of its own, which leaves the one running the io_context free.
  // The threads are kept so they can be joined after run() returns.
  BlockingRunner runner = [&pool](std::function<void()> job) { pool.emplace_back(std::move(job)); };
  std::optional<HttpResult> result;
  std::thread::id completed_on;

  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto client = std::make_shared<HttpClient>(HttpClientOptions{2s, std::nullopt});
        result = co_await async_send(client, make_request(back_end.url("/final")), runner, {}, asio::use_awaitable);
        completed_on = std::this_thread::get_id();
      },
      asio::detached);
  io.run();  // returns once the send has completed: the pending send keeps it busy
  for (auto& t : pool) t.join();

  // The detached token drops an exception thrown by the coroutine, so an empty result is the sign
  // that the send never came back.
  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(result->has_value()) << result->error();
  EXPECT_EQ((*result)->body, "done");
  // run() was called on the test's thread, so the coroutine must have resumed here and not on the
  // thread that did the blocking work.
  EXPECT_EQ(completed_on, std::this_thread::get_id());
}

}  // namespace
}  // namespace auth_http
