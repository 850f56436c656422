// A loopback stand-in for the cloud back end (cpp-httplib on 127.0.0.1, any
// free port). Every request is recorded; each route answers from a script of
// replies, the last one repeating, or from a function. Unscripted paths answer
// 404. Preflights and CORS headers are answered for page tests.
//
//   velmora_fakes::FakeBackend backend;
//   backend.script_refresh({{500, "busy"}, {200, R"({"token":"t","refreshToken":"r"})"}});
//   ... base URL backend.api_base() ...
//   EXPECT_EQ(backend.requests(velmora_fakes::kRefreshPath).size(), 2u);
#pragma once
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace velmora_fakes {

// The back end's API lives under this prefix; api_base() ends with it.
inline constexpr std::string_view kApiPrefix = "/api";
inline constexpr std::string_view kRefreshPath = "/api/refresh-token";

struct RecordedRequest {
  std::string method;
  std::string path;
  httplib::Headers headers;  // names compare case-insensitively
  std::string body;
  std::chrono::steady_clock::time_point received;
  // The parts of a multipart/form-data body (its `body` then stays empty).
  httplib::MultipartFormDataMap files;

  bool has_header(const std::string& name) const { return headers.find(name) != headers.end(); }
  std::string header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  // Held back this long before answering (cut short when the fake shuts down).
  std::chrono::milliseconds delay{0};
  std::vector<std::pair<std::string, std::string>> headers{};  // besides Content-Type
};

class FakeBackend {
 public:
  using Handler = std::function<Reply(const RecordedRequest&)>;

  FakeBackend() {
    // Enough workers to hold many replies back at once (tests of stalled back ends).
    server_.new_task_queue = [] { return new httplib::ThreadPool(64); };
    server_.set_default_headers({{"Access-Control-Allow-Origin", "*"}});
    server_.Options(".*", [](const httplib::Request&, httplib::Response& res) {
      res.status = 204;
      res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
      res.set_header("Access-Control-Allow-Headers", "*");
      res.set_header("Access-Control-Max-Age", "600");
    });
    const auto route = [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); };
    server_.Get(".*", route);
    server_.Post(".*", route);
    server_.Put(".*", route);
    server_.Patch(".*", route);
    server_.Delete(".*", route);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  ~FakeBackend() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    changed_.notify_all();
    server_.stop();
    thread_.join();
  }

  FakeBackend(const FakeBackend&) = delete;
  FakeBackend& operator=(const FakeBackend&) = delete;

  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // What the page passes as `apiBaseUrl`.
  std::string api_base() const { return origin() + std::string(kApiPrefix); }

  // Replies for `method path` in order; the last one repeats once the others are used.
  void script(const std::string& method, const std::string& path, std::vector<Reply> replies) {
    std::lock_guard lock(mutex_);
    routes_[{method, path}] = Route{std::move(replies), 0, nullptr};
  }
  void handle(const std::string& method, const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    routes_[{method, path}] = Route{{}, 0, std::move(handler)};
  }
  void script_refresh(std::vector<Reply> replies) { script("POST", std::string(kRefreshPath), std::move(replies)); }
  void handle_refresh(Handler handler) { handle("POST", std::string(kRefreshPath), std::move(handler)); }

  // Every request so far, or those to one path, in order of arrival.
  std::vector<RecordedRequest> requests(std::string_view path = {}) const {
    std::lock_guard lock(mutex_);
    std::vector<RecordedRequest> out;
    for (const auto& r : requests_)
      if (path.empty() || r.path == path) out.push_back(r);
    return out;
  }

  // Waits until at least `count` requests to `path` have arrived.
  bool wait_for_requests(std::string_view path, std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      std::size_t n = 0;
      for (const auto& r : requests_) n += r.path == path ? 1 : 0;
      return n >= count;
    });
  }

 private:
  struct Route {
    std::vector<Reply> replies;
    std::size_t next = 0;
    Handler handler;
  };

  void answer(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest recorded{req.method, req.path, req.headers, req.body, std::chrono::steady_clock::now(), req.files};
    Reply reply{404, R"({"message":"Not found"})"};
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(recorded);
      if (auto it = routes_.find({req.method, req.path}); it != routes_.end()) {
        Route& route = it->second;
        if (route.handler) {
          handler = route.handler;
        } else if (!route.replies.empty()) {
          reply = route.replies[std::min(route.next, route.replies.size() - 1)];
          ++route.next;
        }
      }
    }
    changed_.notify_all();
    if (handler) reply = handler(recorded);
    if (reply.delay.count() > 0) {
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, reply.delay, [this] { return closing_; });
    }
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    if (!reply.body.empty()) res.set_content(reply.body, reply.content_type.c_str());
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::pair<std::string, std::string>, Route> routes_;
  std::vector<RecordedRequest> requests_;
  bool closing_ = false;
};

}  // namespace velmora_fakes
