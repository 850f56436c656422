// One page request of the HTTP plugin: built by `fetch`, sent by `fetch_send`
// on a thread of its own through the host's HTTP client, its body handed out
// in chunks by `fetch_read_body`. The transfer holds back (the client waits in
// its body sink) while the page has not read what is buffered, so a large
// body never sits whole in memory.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "auth_http/reply_limits.hpp"
#include "shell/context.hpp"
#include "shell/invoke.hpp"

namespace plugins::http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RequestConfig {
  std::string method = "GET";
  std::string url;  // canonical form, already admitted by the scope
  HeaderList headers;
  std::optional<shell::Bytes> body;
  long max_redirections = 20;  // 0: a redirect response is the answer; only the request's own origin is followed
  std::optional<std::chrono::milliseconds> connect_timeout;
  std::optional<std::chrono::milliseconds> timeout;  // the whole exchange, body included
  std::optional<std::filesystem::path> cookie_file;
  // The most body bytes of one reply; past it (or when more is announced) the request fails.
  std::uint64_t max_body = auth_http::kPageFetchLimit;
  // No byte in either direction for this long (time spent waiting for the page
  // to read excluded) fails the request; 0: no such bound.
  std::chrono::seconds stall_window = auth_http::kStallWindow;
  // Every redirect target is judged again before it is followed.
  shell::CommandScope scope;
  shell::CommandScope global_scope;
};

// What fetch_send answers once the final response's headers are in.
struct ResponseHead {
  long status = 0;
  std::string status_text;
  std::string url;  // after redirects
  bool redirected = false;
  HeaderList headers;
};

class FetchRequest : public std::enable_shared_from_this<FetchRequest> {
 public:
  FetchRequest(std::uint64_t rid, RequestConfig config) : rid_(rid), config_(std::move(config)) {}

  // Starts the transfer; `on_head` gets the head or the failure, exactly once.
  // Fails when the request was already sent.
  void send(shell::Resolver on_head);
  // Answers the next buffered bytes, an empty buffer at the end of the body,
  // or the transfer's failure. `done` is told when nothing more will be read.
  void read_body(shell::Resolver reader, std::function<void()> done);
  // Aborts the transfer, before or during the send or the body.
  void cancel();

  static constexpr std::size_t kMaxBuffered = 4u << 20;  // bytes held before the transfer waits
  static constexpr std::size_t kMaxChunk = 1u << 20;     // bytes in one body read

 private:
  void run();
  void finish_head(std::unique_lock<std::mutex>& lock);
  void answer_reader(std::unique_lock<std::mutex>& lock);

  std::uint64_t rid_;
  RequestConfig config_;
  std::atomic<bool> cancelled_{false};
  std::stop_source stop_;
  std::mutex mutex_;
  std::condition_variable space_;  // the page has read some of the buffer
  bool sent_ = false;
  bool head_sent_ = false;
  bool finished_ = false;
  std::optional<std::string> error_;
  ResponseHead head_;
  std::deque<shell::Bytes> chunks_;
  std::size_t buffered_ = 0;
  std::optional<shell::Resolver> on_head_;
  std::optional<shell::Resolver> reader_;
  std::function<void()> reader_done_;
};

// Response head as the page reads it: {status, statusText, url, headers: [[name, value]...]}.
shell::Json head_to_json(const ResponseHead& head, std::uint64_t rid);

}  // namespace plugins::http
