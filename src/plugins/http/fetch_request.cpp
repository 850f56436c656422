#include "plugins/http/fetch_request.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>

#include "acl/scope_check.hpp"
#include "auth_http/origin.hpp"
#include "auth_http/reply_limits.hpp"
#include "shell/panic.hpp"
#include "shell/text.hpp"

namespace plugins::http {
namespace {

struct EasyCleanup {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// One cookie store for every page request, guarded for use from many transfers.
class CookieShare {
 public:
  static CURLSH* get() {
    static CookieShare* share = new CookieShare();  // lives as long as the process
    return share->handle_;
  }

 private:
  CookieShare() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    handle_ = curl_share_init();
    curl_share_setopt(handle_, CURLSHOPT_LOCKFUNC, lock);
    curl_share_setopt(handle_, CURLSHOPT_UNLOCKFUNC, unlock);
    curl_share_setopt(handle_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  }
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<CookieShare*>(self)->mutexes_[index(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<CookieShare*>(self)->mutexes_[index(data)].unlock();
  }
  static std::size_t index(curl_lock_data data) {
    return std::min<std::size_t>(static_cast<std::size_t>(data), kSlots - 1);
  }
  static constexpr std::size_t kSlots = CURL_LOCK_DATA_LAST + 1;
  CURLSH* handle_ = nullptr;
  std::array<std::mutex, kSlots> mutexes_;
};

const std::string* find_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (shell::equals_ignoring_case(n, name)) return &v;
  return nullptr;
}

// The responses libcurl follows by itself when following is on.
bool followed_status(long code) { return code >= 300 && code < 400 && code != 304; }

// The page never sees a response's cookies, as in a browser; the cookie jar
// still takes them.
bool is_cookie_header(std::string_view name) {
  return shell::equals_ignoring_case(name, "set-cookie") || shell::equals_ignoring_case(name, "set-cookie2");
}

std::optional<std::uint64_t> announced_length(const HeaderList& headers) {
  const std::string* value = find_header(headers, "content-length");
  if (value == nullptr || value->empty() || value->find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  if (value->size() > 19) return std::numeric_limits<std::uint64_t>::max();
  return std::stoull(*value);
}

}  // namespace

// What the callbacks of one transfer share.
struct FetchRequest::Transfer {
  FetchRequest* request = nullptr;
  CURL* easy = nullptr;
  ResponseHead current;    // the response whose headers are arriving
  bool following = false;  // its body is skipped: libcurl goes on to the Location
  long redirects = 0;
  std::uint64_t received = 0;  // body bytes of the final response
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // When a byte last moved, or the page last made room: the stall clock
  // never runs while the transfer waits for the page to read.
  std::chrono::steady_clock::time_point last_moved = std::chrono::steady_clock::now();
  curl_off_t moved = 0;

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user);
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user);
  static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
  bool end_of_headers();
};

std::size_t FetchRequest::Transfer::on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t len = size * count;
  std::string_view line = shell::trim_line(std::string_view(data, len));
  if (std::string_view(data, len).starts_with("HTTP/")) {
    t->current = ResponseHead{};
    t->following = false;
    // "HTTP/1.1 404 Not Found": the reason phrase follows the second blank (none in HTTP/2).
    auto first = line.find(' ');
    auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second != std::string_view::npos) t->current.status_text = std::string(line.substr(second + 1));
    return len;
  }
  if (line.empty()) return t->end_of_headers() ? len : 0;
  if ((data[0] == ' ' || data[0] == '\t') && !t->current.headers.empty()) {
    t->current.headers.back().second += " " + std::string(line);  // folded continuation line
    return len;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  t->current.headers.emplace_back(std::string(shell::trim_line(line.substr(0, colon))),
                                  std::string(shell::trim_line(line.substr(colon + 1))));
  return len;
}

// False aborts the transfer (a redirect target outside the scope).
bool FetchRequest::Transfer::end_of_headers() {
  long code = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
  char* effective = nullptr;
  curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
  current.status = code;
  current.url = effective != nullptr ? effective : request->config_.url;
  if (code >= 100 && code < 200) return true;  // interim response; the real one follows
  const std::string* location = find_header(current.headers, "location");
  const auto& config = request->config_;
  if (location != nullptr && followed_status(code) && config.max_redirections > 0) {
    following = true;
    if (redirects >= config.max_redirections) return true;  // libcurl fails with its redirect limit
    auto target = auth_http::resolve_reference(current.url, *location);
    auto admitted = target ? acl::check_http_url(*target, config.scope, config.global_scope)
                           : std::expected<std::string, std::string>(std::unexpected(
                                 fmt::format("url not allowed on the configured scope: {}", *location)));
    // No redirect leaves the request's origin: a body or the page's headers
    // would go on to another host, and a reply of another service (a loopback
    // one) would come back as this one's.
    if (admitted && !auth_http::same_origin(*admitted, config.url))
      admitted = std::unexpected(fmt::format("redirect to another origin not followed: {}", *admitted));
    if (!admitted) {
      std::unique_lock lock(request->mutex_);
      request->error_ = admitted.error();
      return false;
    }
    ++redirects;
    return true;
  }
  current.redirected = redirects > 0;
  std::erase_if(current.headers, [](const auto& header) { return is_cookie_header(header.first); });
  if (const auto length = announced_length(current.headers); length && *length > config.max_body) {
    std::unique_lock lock(request->mutex_);
    request->error_ =
        fmt::format("error sending request for url ({}): {}", config.url, auth_http::reply_too_large(config.max_body));
    return false;
  }
  std::unique_lock lock(request->mutex_);
  request->head_ = current;
  request->finish_head(lock);
  return true;
}

std::size_t FetchRequest::Transfer::on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t len = size * count;
  if (t->following) return len;
  FetchRequest& r = *t->request;
  std::unique_lock lock(r.mutex_);
  t->received += len;
  if (t->received > r.config_.max_body) {
    r.error_ = fmt::format("error sending request for url ({}): {}", r.config_.url,
                           auth_http::reply_too_large(r.config_.max_body));
    return 0;
  }
  if (!r.head_sent_) {
    r.head_ = t->current;
    r.finish_head(lock);
  }
  auto room = [&] { return r.cancelled_.load() || r.buffered_ < kMaxBuffered; };
  if (t->deadline) {
    if (!r.space_.wait_until(lock, *t->deadline, room)) {
      r.error_ = fmt::format("error sending request for url ({}): operation timed out", r.config_.url);
      return 0;
    }
  } else {
    r.space_.wait(lock, room);
  }
  if (r.cancelled_) return 0;
  t->last_moved = std::chrono::steady_clock::now();
  r.chunks_.emplace_back(reinterpret_cast<std::uint8_t*>(data), reinterpret_cast<std::uint8_t*>(data) + len);
  r.buffered_ += len;
  r.answer_reader(lock);
  return len;
}

int FetchRequest::Transfer::on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* t = static_cast<Transfer*>(user);
  if (t->request->cancelled_) return 1;
  const auto now = std::chrono::steady_clock::now();
  if (down + up != t->moved) {
    t->moved = down + up;
    t->last_moved = now;
    return 0;
  }
  const auto window = t->request->config_.stall_window;
  if (window.count() <= 0 || now - t->last_moved < window) return 0;
  std::unique_lock lock(t->request->mutex_);
  if (!t->request->error_) {
    t->request->error_ = fmt::format("error sending request for url ({}): no data for {} s, the transfer stalled",
                                     t->request->config_.url, window.count());
  }
  return 1;
}

void FetchRequest::send(shell::Resolver on_head) {
  {
    std::unique_lock lock(mutex_);
    if (sent_) {
      lock.unlock();
      on_head.reject(std::string("request already sent"));
      return;
    }
    sent_ = true;
    on_head_ = std::move(on_head);
    if (cancelled_) {
      finished_ = true;
      error_ = "request cancelled";
      finish_head(lock);
      return;
    }
  }
  try {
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
  std::unique_ptr<CURL, EasyCleanup> easy(curl_easy_init());
  std::unique_ptr<curl_slist, ListFree> headers;
  char error_buffer[CURL_ERROR_SIZE] = {0};
  Transfer t;
  t.request = this;
  t.easy = easy.get();
  if (config_.timeout) t.deadline = std::chrono::steady_clock::now() + *config_.timeout;

  CURLcode rc = CURLE_FAILED_INIT;
  if (easy) {
    CURL* h = easy.get();
    curl_easy_setopt(h, CURLOPT_URL, config_.url.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, config_.max_redirections > 0 ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, config_.max_redirections);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");  // decoded like a browser does
    if (config_.connect_timeout)
      curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config_.connect_timeout->count()));
    if (config_.timeout) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(config_.timeout->count()));
    curl_easy_setopt(h, CURLOPT_SHARE, CookieShare::get());
    if (config_.cookie_file) {
      curl_easy_setopt(h, CURLOPT_COOKIEFILE, config_.cookie_file->c_str());
      curl_easy_setopt(h, CURLOPT_COOKIEJAR, config_.cookie_file->c_str());
    } else {
      curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");  // cookies in memory only
    }

    const std::string& method = config_.method;
    const bool has_body = config_.body.has_value();
    if (method == "GET" && !has_body)
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    else if (method == "HEAD")
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    else if (method == "POST")
      curl_easy_setopt(h, CURLOPT_POST, 1L);  // 301-303 turn it into GET, as browsers do
    else
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (has_body && method != "HEAD") {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(config_.body->size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, config_.body->data());
    } else if (method == "POST") {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
    }

    curl_slist* list = nullptr;
    auto append = [&](const std::string& line) {
      if (curl_slist* next = curl_slist_append(list, line.c_str())) list = next;
    };
    for (const auto& [name, value] : config_.headers)
      append(value.empty() ? name + ";" : name + ": " + value);  // "Name;" sends an empty value
    if (!find_header(config_.headers, "expect")) append("Expect:");
    // libcurl would label a body form data; without a type from the page, send none.
    if (!find_header(config_.headers, "content-type")) append("Content-Type:");
    headers.reset(list);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    rc = curl_easy_perform(h);
  }
  easy.reset();  // writes the cookie jar
  if (config_.cookie_file) ::chmod(config_.cookie_file->c_str(), 0600);

  std::unique_lock lock(mutex_);
  finished_ = true;
  if (!error_) {
    if (cancelled_) {
      error_ = "request cancelled";
    } else if (rc != CURLE_OK) {
      std::string detail = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(rc);
      error_ = fmt::format("error sending request for url ({}): {}", config_.url, detail);
    }
  }
  if (!head_sent_ && !error_) head_ = t.current;  // a response without a body
  finish_head(lock);
  answer_reader(lock);
  space_.notify_all();
}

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
  cancelled_ = true;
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

shell::Json head_to_json(const ResponseHead& head, std::uint64_t rid) {
  shell::Json headers = shell::Json::array();
  for (const auto& [name, value] : head.headers) headers.push_back(shell::Json::array({name, value}));
  return shell::Json{{"status", head.status},         {"statusText", head.status_text}, {"url", head.url},
                     {"redirected", head.redirected}, {"headers", std::move(headers)},  {"rid", rid}};
}

}  // namespace plugins::http
