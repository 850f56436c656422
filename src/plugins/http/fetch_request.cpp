/*
 * Runs one HTTP exchange on a detached thread and hands its head and its body to two separately
 * waiting resolvers. The thread's callbacks fill head_, chunks_ and error_ under mutex_;
 * finish_head answers the send, and answer_reader answers a parked read, whichever of data and
 * reader arrives last. A send has to come before the first read. Both helpers release the mutex
 * while a resolver runs, so state read before calling them may be stale afterwards.
 */
#include "plugins/http/fetch_request.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>

#include "acl/scope_check.hpp"
#include "auth_http/http_client.hpp"
#include "auth_http/origin.hpp"
#include "auth_http/reply_limits.hpp"
#include "shell/panic.hpp"
#include "shell/text.hpp"

namespace plugins::http {
namespace {

// The page never sees a response's cookies, as in a browser; the cookie jar
// still takes them.
bool is_cookie_header(std::string_view name) {
  return shell::equals_ignoring_case(name, "set-cookie") || shell::equals_ignoring_case(name, "set-cookie2");
}

}  // namespace

void FetchRequest::send(shell::Resolver on_head) {
  {
    std::unique_lock lock(mutex_);
    // A second send is refused through its own resolver; the one stored by the first stays
    // untouched.
    if (sent_) {
      lock.unlock();
      on_head.reject(std::string("request already sent"));
      return;
    }
    sent_ = true;
    on_head_ = std::move(on_head);
    // A cancel that came first is answered here without a thread; error_ has to be set before
    // finish_head, which picks reject or resolve by it.
    if (cancelled_) {
      finished_ = true;
      error_ = "request cancelled";
      finish_head(lock);
      return;
    }
  }
  try {
    // The thread holds a shared_ptr to this object, so dropping the last outside reference during
    // a transfer does not destroy it.
    std::thread([self = shared_from_this()] {
      shell::begin_host_thread("http-fetch");
      self->run();
    }).detach();
  } catch (const std::system_error& e) {
    std::unique_lock lock(mutex_);
    finished_ = true;
    error_ = fmt::format("failed to start the request: {}", e.what());
    finish_head(lock);
  }
}

void FetchRequest::run() {
  auth_http::HttpClientOptions options;
  if (config_.connect_timeout) options.connect_timeout = *config_.connect_timeout;
  auth_http::HttpClient client(options);
  const auto deadline = config_.timeout ? std::optional(std::chrono::steady_clock::now() + *config_.timeout)
                                        : std::optional<std::chrono::steady_clock::time_point>();

  auth_http::HttpRequest request;
  request.method = config_.method;
  request.url = config_.url;
  // As the page gave them, repeated names included; the plugin has checked them.
  for (const auto& [name, value] : config_.headers) request.headers.push_back({name, value});
  if (config_.body) request.body = std::string(config_.body->begin(), config_.body->end());
  request.timeout = config_.timeout;
  request.max_body = config_.max_body;
  if (config_.stall_window.count() > 0) {
    request.idle_limit = config_.stall_window;
  } else {
    request.low_speed = auth_http::LowSpeedLimit{};  // no bound at all
  }
  request.decode_content = true;
  request.cookies = auth_http::SharedCookies{.file = config_.cookie_file};
  request.redirects.max = static_cast<int>(config_.max_redirections);
  request.redirects.as_browser = true;
  request.redirects.check = [this](const std::string& target) -> std::expected<void, std::string> {
    auto admitted = acl::check_http_url(target, config_.scope, config_.global_scope);
    // No redirect leaves the request's origin: a body or the page's headers
    // would go on to another host, and a reply of another service (a loopback
    // one) would come back as this one's.
    if (admitted && !auth_http::same_origin(*admitted, config_.url))
      admitted = std::unexpected(fmt::format("redirect to another origin not followed: {}", *admitted));
    if (!admitted) {
      // Stored here so the page gets this text itself; the end of run() wraps the client's error
      // only when error_ is still empty.
      std::unique_lock lock(mutex_);
      error_ = admitted.error();
      return std::unexpected(admitted.error());
    }
    return {};
  };
  request.on_head = [this](const auth_http::HttpResponse& answer) {
    std::unique_lock lock(mutex_);
    head_ = ResponseHead{.status = answer.status,
                         .status_text = answer.status_text,
                         .url = answer.url,
                         .redirected = answer.redirected,
                         .headers = {}};
    for (const auto& header : answer.headers)
      if (!is_cookie_header(header.first)) head_.headers.push_back(header);
    finish_head(lock);
    return true;
  };
  // The transfer holds here while the page has not read what is buffered.
  request.sink_any_status = true;
  // Room is tested before the piece is added, so the buffer may pass the limit by one piece: with
  // 4194303 bytes held, a piece of 16384 is still taken, making 4210687, and the next one waits.
  request.body_sink = [this, deadline](std::string_view piece, std::optional<std::uint64_t>) {
    std::unique_lock lock(mutex_);
    auto room = [&] { return cancelled_.load() || buffered_ < kMaxBuffered; };
    if (deadline) {
      // Waiting for the page counts against the overall timeout too; without the deadline, a page
      // that never reads would hold the transfer past it.
      if (!space_.wait_until(lock, *deadline, room)) {
        error_ = fmt::format("error sending request for url ({}): operation timed out", config_.url);
        return false;
      }
    } else {
      space_.wait(lock, room);
    }
    if (cancelled_) return false;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(piece.data());
    chunks_.emplace_back(bytes, bytes + piece.size());
    buffered_ += piece.size();
    answer_reader(lock);
    return true;
  };

  auto answer = client.send(request, stop_.get_token());

  std::unique_lock lock(mutex_);
  // Must be set before answer_reader: with no chunks left, a parked read is answered only once
  // finished_ is true.
  finished_ = true;
  if (!error_) {
    if (cancelled_) {
      error_ = "request cancelled";
    } else if (!answer) {
      error_ = fmt::format("error sending request for url ({}): {}", config_.url, answer.error());
    }
  }
  finish_head(lock);
  answer_reader(lock);
  space_.notify_all();
}

// Expects the lock held and returns with it held. Marking the head as sent and moving the resolver
// out before unlocking keeps the answer to one. Resolving happens unlocked because a resolver
// calling back into this object would deadlock on mutex_.
void FetchRequest::finish_head(std::unique_lock<std::mutex>& lock) {
  if (head_sent_ || !on_head_) return;
  head_sent_ = true;
  shell::Resolver resolver = std::move(*on_head_);
  on_head_.reset();
  std::optional<std::string> error = error_;
  ResponseHead head = head_;
  lock.unlock();
  if (error)
    resolver.reject(*error);
  else
    resolver.resolve(shell::InvokeResponse(std::in_place_type<shell::Json>, head_to_json(head, rid_)));
  lock.lock();
}

// Same lock contract as finish_head. Does nothing without a parked reader, or while there are
// neither bytes nor an end to report. Chunks still buffered go out before a stored error.
void FetchRequest::answer_reader(std::unique_lock<std::mutex>& lock) {
  if (!reader_ || (chunks_.empty() && !finished_)) return;
  shell::Resolver reader = std::move(*reader_);
  reader_.reset();
  std::function<void()> done;
  std::optional<std::string> error;
  shell::Bytes out;
  if (!chunks_.empty()) {
    out = std::move(chunks_.front());
    chunks_.pop_front();
    // Small pieces are joined up to 1 MiB: of 65 pieces of 16384 bytes, 64 go out as 1048576 and
    // the last waits. The first piece is taken whole, whatever its size.
    while (!chunks_.empty() && out.size() + chunks_.front().size() <= kMaxChunk) {
      out.insert(out.end(), chunks_.front().begin(), chunks_.front().end());
      chunks_.pop_front();
    }
    buffered_ -= out.size();
    space_.notify_all();
  } else {
    error = error_;  // at the end: the failure, or an empty read for a complete body
    done = std::move(reader_done_);
  }
  lock.unlock();
  if (error)
    reader.reject(*error);
  else
    reader.resolve(shell::InvokeResponse(std::in_place_type<shell::Bytes>, std::move(out)));
  // Runs unlocked and may drop the registry's reference to this object; the caller needs one of
  // its own, as the mutex is locked again next.
  if (done) done();
  lock.lock();
}

void FetchRequest::read_body(shell::Resolver reader, std::function<void()> done) {
  std::unique_lock lock(mutex_);
  if (reader_) {
    lock.unlock();
    reader.reject(std::string("a body read is already in progress"));
    return;
  }
  if (!sent_) {
    lock.unlock();
    reader.reject(std::string("request not sent"));
    return;
  }
  reader_ = std::move(reader);
  reader_done_ = std::move(done);
  answer_reader(lock);
}

void FetchRequest::cancel() {
  // Set before the lock is taken and notified under it, so a sink waiting for room either sees the
  // flag or is woken.
  cancelled_ = true;
  stop_.request_stop();
  std::unique_lock lock(mutex_);
  if (!sent_) {
    finished_ = true;
    error_ = "request cancelled";
  } else if (finished_ && !error_) {
    // Nothing left to abort; a later read ends the body with the cancellation.
    chunks_.clear();
    buffered_ = 0;
    error_ = "request cancelled";
  }
  space_.notify_all();
  answer_reader(lock);
}

// Headers become a list of pairs, not an object, so repeated names survive in order.
shell::Json head_to_json(const ResponseHead& head, std::uint64_t rid) {
  shell::Json headers = shell::Json::array();
  for (const auto& [name, value] : head.headers) headers.push_back(shell::Json::array({name, value}));
  return shell::Json{{"status", head.status},         {"statusText", head.status_text}, {"url", head.url},
                     {"redirected", head.redirected}, {"headers", std::move(headers)},  {"rid", rid}};
}

}  // namespace plugins::http
