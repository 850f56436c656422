#include "auth_http/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>

#include "auth_http/origin.hpp"
#include "shell/text.hpp"
#include "shell/url.hpp"

namespace auth_http {
namespace {

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlList = std::unique_ptr<curl_slist, SlistDeleter>;

bool append(CurlList& list, const std::string& line) {
  curl_slist* next = curl_slist_append(list.get(), line.c_str());
  if (next == nullptr) return false;
  (void)list.release();
  list.reset(next);
  return true;
}

struct MimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};

struct Transfer {
  HttpResponse response;
  std::stop_token stop;
  const HttpRequest* request = nullptr;
  CURL* easy = nullptr;
  detail::RedirectHop* hop = nullptr;
  bool reader_failed = false;
  bool following = false;      // the answer is a redirect to follow: its body is skipped
  std::uint64_t received = 0;  // body bytes of the current response
  bool too_large = false;      // a body passed the request's max_body
  bool error_cut = false;      // an error body reached kErrorReplyLimit
  bool stalled = false;        // no byte moved for the request's idle_limit
  curl_off_t moved = 0;
  std::chrono::steady_clock::time_point last_moved = std::chrono::steady_clock::now();
};

bool is_2xx(long status) { return status >= 200 && status <= 299; }

// A body reader's answer in libcurl's terms.
std::size_t read_with(const std::function<std::size_t(char*, std::size_t)>& reader, Transfer& transfer, char* buffer,
                      std::size_t room) {
  const std::size_t wrote = reader(buffer, room);
  if (wrote == kBodyReaderFailed) {
    transfer.reader_failed = true;
    return CURL_READFUNC_ABORT;
  }
  return wrote;
}

std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  return read_with(transfer->request->body_reader, *transfer, buffer, size * count);
}

struct PartReader {
  Transfer* transfer;
  const FormPart* part;
};

std::size_t on_part_read(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* reader = static_cast<PartReader*>(user);
  return read_with(reader->part->reader, *reader->transfer, buffer, size * count);
}

// The request's form as libcurl's MIME structure; nothing when it could not be built.
std::unique_ptr<curl_mime, MimeDeleter> build_form(CURL* h, const std::vector<FormPart>& form, Transfer& transfer,
                                                   std::vector<PartReader>& readers) {
  std::unique_ptr<curl_mime, MimeDeleter> mime(curl_mime_init(h));
  if (!mime) return nullptr;
  readers.reserve(form.size());
  for (const auto& part : form) {
    curl_mimepart* p = curl_mime_addpart(mime.get());
    if (p == nullptr || curl_mime_name(p, part.name.c_str()) != CURLE_OK) return nullptr;
    CURLcode rc = CURLE_OK;
    if (part.reader) {
      readers.push_back(PartReader{&transfer, &part});
      rc = curl_mime_data_cb(p, static_cast<curl_off_t>(part.length), on_part_read, nullptr, nullptr, &readers.back());
    } else {
      rc = curl_mime_data(p, part.data.data(), part.data.size());
    }
    if (rc == CURLE_OK && part.file_name) rc = curl_mime_filename(p, part.file_name->c_str());
    if (rc == CURLE_OK && part.content_type) rc = curl_mime_type(p, part.content_type->c_str());
    if (rc != CURLE_OK) return nullptr;
  }
  return mime;
}

// The body length a response's headers announce; none when absent or unreadable.
std::optional<std::uint64_t> announced_length(const HttpResponse& response) {
  const auto value = response.header("Content-Length");
  if (!value || value->empty() || value->find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  if (value->size() > 19) return std::numeric_limits<std::uint64_t>::max();
  return std::stoull(*value);
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t total = size * count;
  if (transfer->following) return total;
  long status = 0;
  curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
  if (!is_2xx(status) && !transfer->request->sink_any_status) {
    // An error page serves only its text (or is dropped for a sink): a few KiB
    // of it, and the transfer ends there.
    auto& body = transfer->response.body;
    const std::size_t room = kErrorReplyLimit > body.size() ? kErrorReplyLimit - body.size() : 0;
    if (!transfer->request->body_sink) body.append(data, std::min(total, room));
    transfer->received += total;
    if (transfer->received <= kErrorReplyLimit) return total;
    transfer->error_cut = true;
    return 0;
  }
  const std::uint64_t limit = transfer->request->max_body;
  curl_off_t length = -1;
  curl_easy_getinfo(transfer->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  const auto announced = length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt;
  if ((announced && *announced > limit) || transfer->received + total > limit) {
    transfer->too_large = true;
    return 0;
  }
  transfer->received += total;
  const auto& sink = transfer->request->body_sink;
  if (!sink) {
    transfer->response.body.append(data, total);
    return total;
  }
  const bool taken = sink(std::string_view(data, total), announced);
  // The sink may have held the transfer while its reader caught up: that
  // wait is no stall.
  transfer->last_moved = std::chrono::steady_clock::now();
  return taken ? total : 0;
}

bool end_of_headers(Transfer& transfer);

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  auto& headers = transfer->response.headers;
  const std::size_t length = size * count;
  const std::string_view raw(data, length);
  const std::string_view line = shell::trim_line(raw);
  // Each response of a redirect chain (and each interim one) starts with its status line.
  if (raw.starts_with("HTTP/")) {
    headers.clear();
    transfer->response.status_text.clear();
    // "HTTP/1.1 404 Not Found": the reason phrase follows the second blank (none in HTTP/2).
    const auto first = line.find(' ');
    const auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second != std::string_view::npos) transfer->response.status_text = std::string(line.substr(second + 1));
  } else if (line.empty()) {
    return end_of_headers(*transfer) ? length : 0;
  } else if ((raw.front() == ' ' || raw.front() == '\t') && !headers.empty()) {
    headers.back().second += " " + std::string(line);  // a folded continuation line
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    headers.emplace_back(std::string(shell::trim_line(line.substr(0, colon))),
                         std::string(shell::trim_line(line.substr(colon + 1))));
  }
  return length;
}

int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* transfer = static_cast<Transfer*>(user);
  if (transfer->stop.stop_requested()) return 1;
  const auto& idle = transfer->request->idle_limit;
  if (!idle || idle->count() <= 0) return 0;
  const auto now = std::chrono::steady_clock::now();
  if (down + up != transfer->moved) {
    transfer->moved = down + up;
    transfer->last_moved = now;
    return 0;
  }
  if (now - transfer->last_moved < *idle) return 0;
  transfer->stalled = true;
  return 1;
}

// One cookie store for every request that asks for shared cookies, guarded
// for use from many transfers at once.
class CookieShare {
 public:
  static CURLSH* get() {
    static CookieShare* share = new CookieShare();  // lives as long as the process
    return share->handle_;
  }

 private:
  CookieShare() {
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

}  // namespace

bool is_valid_header_name(std::string_view name) { return shell::is_http_token(name); }

bool is_valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7F;
  });
}

HttpRequest& HttpRequest::set_header(std::string name, std::string value, bool sensitive) {
  if (!build_error && !is_valid_header_name(name)) {
    build_error = fmt::format("invalid HTTP header name `{}`", shell::valid_utf8(name));
  } else if (!build_error && !is_valid_header_value(value)) {
    build_error = fmt::format("invalid HTTP header value for `{}`", name);
  }
  std::erase_if(headers, [&](const HttpHeader& h) { return shell::equals_ignoring_case(h.name, name); });
  headers.push_back(HttpHeader{std::move(name), std::move(value), sensitive});
  return *this;
}

HttpRequest& HttpRequest::merge_headers(const std::vector<HttpHeader>& more) {
  for (const auto& h : more) set_header(h.name, h.value, h.sensitive);
  return *this;
}

HttpRequest& HttpRequest::set_json_body(const shell::Json& json) {
  body = json.dump(-1, ' ', false, shell::Json::error_handler_t::replace);
  return set_header("Content-Type", "application/json");
}

const HttpHeader* HttpRequest::header(std::string_view name) const {
  const auto it = std::find_if(headers.begin(), headers.end(),
                               [&](const HttpHeader& h) { return shell::equals_ignoring_case(h.name, name); });
  return it == headers.end() ? nullptr : &*it;
}

std::string reply_too_large(std::uint64_t limit) {
  return fmt::format("the reply is larger than the {} bytes allowed", limit);
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (shell::equals_ignoring_case(n, name)) return v;
  }
  return std::nullopt;
}

struct HttpClient::Impl {
  HttpClientOptions options;
  std::unique_ptr<CURL, CurlDeleter> handle;
};

HttpClient::HttpClient(HttpClientOptions options) : impl_(std::make_unique<Impl>()) {
  init_curl_once();
  impl_->options = options;
  impl_->handle.reset(curl_easy_init());
}

HttpClient::~HttpClient() = default;

bool HttpClient::usable() const { return impl_->handle != nullptr; }

namespace {

bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A request whose redirect could carry something to a place it was not meant
// for: a body, or a credential in a header.
bool carries_credential_or_body(const HttpRequest& request) {
  if (request.body || request.body_reader || !request.form.empty()) return true;
  if (request.method != "GET" && request.method != "HEAD") return true;
  return std::any_of(request.headers.begin(), request.headers.end(), [](const HttpHeader& h) {
    return h.sensitive || shell::equals_ignoring_case(h.name, "Authorization") ||
           shell::equals_ignoring_case(h.name, "Cookie") || shell::equals_ignoring_case(h.name, "Proxy-Authorization");
  });
}

// Whether a redirect may be followed at all under the request's rule; a
// streamed body cannot be sent a second time.
bool may_follow(const HttpRequest& request) {
  if (request.redirects.max <= 0) return false;
  if (request.redirects.as_browser) return !request.body_reader && request.form.empty();
  return !carries_credential_or_body(request);
}

}  // namespace

// What one exchange of a send knows of the chain it is part of.
struct detail::RedirectHop {
  std::string origin_url;  // the request's own address: the origin every hop stays on
  std::string url;         // this exchange's address
  int followed = 0;        // redirects followed before this exchange
  bool may_follow = false;
  // Out: the redirect to follow (its status and target), or the failure.
  long status = 0;
  std::optional<std::string> target;
  std::optional<std::string> error;
};

namespace {

// At the blank line that ends a response's headers: decides whether it is a
// redirect to follow (its body is then skipped) or the answer. False ends the
// transfer.
bool end_of_headers(Transfer& transfer) {
  auto& hop = *transfer.hop;
  const HttpRequest& request = *transfer.request;
  long status = 0;
  curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 100 && status < 200) return true;  // interim response; the real one follows
  transfer.response.status = status;
  transfer.response.url = hop.url;
  transfer.response.redirected = hop.followed > 0;
  const auto location = transfer.response.header("Location");
  if (hop.may_follow && is_followed_redirect(status) && location) {
    // Judged and sent in the one reader's canonical form.
    std::optional<std::string> target;
    if (const auto resolved = shell::resolve_reference(hop.url, *location)) {
      if (const auto canonical = shell::parse_url(*resolved)) target = canonical->href();
    }
    const auto& rule = request.redirects;
    if (rule.check) {
      if (auto judged = rule.check(target.value_or(*location)); !judged) {
        hop.error = judged.error();
        return false;
      }
    }
    // Another origin (another host, port or scheme): the redirect is the answer.
    if (target && same_origin(*target, hop.origin_url)) {
      if (hop.followed >= rule.max) {
        hop.error = fmt::format("too many redirects: more than {} were followed", rule.max);
        return false;
      }
      hop.status = status;
      hop.target = *target;
      transfer.following = true;
      return true;
    }
  }
  if (request.method != "HEAD" && (is_2xx(status) || request.sink_any_status)) {
    if (const auto length = announced_length(transfer.response); length && *length > request.max_body) {
      transfer.too_large = true;
      return false;
    }
  }
  return !request.on_head || request.on_head(transfer.response);
}

// The request a followed redirect sends next: a browser turns a 301/302 of a
// POST and a 303 of anything but a HEAD into a GET without the body.
std::optional<HttpRequest> rewritten_for(const HttpRequest& request, long status) {
  if (!request.redirects.as_browser) return std::nullopt;
  const bool to_get = ((status == 301 || status == 302) && request.method == "POST") ||
                      (status == 303 && request.method != "GET" && request.method != "HEAD");
  if (!to_get) return std::nullopt;
  HttpRequest next = request;
  next.method = "GET";
  next.body.reset();
  return next;
}

}  // namespace

std::expected<HttpResponse, std::string> HttpClient::send(const HttpRequest& request, std::stop_token stop) {
  if (request.build_error) return std::unexpected(*request.build_error);
  CURL* h = impl_->handle.get();
  if (h == nullptr) return std::unexpected(std::string("the HTTP client could not be created"));
  // libcurl would read the address only up to the NUL: another address.
  if (request.url.find('\0') != std::string::npos) {
    return std::unexpected(std::string(curl_easy_strerror(CURLE_URL_MALFORMAT)));
  }
  const auto limit = request.timeout ? request.timeout : impl_->options.request_timeout;
  const auto deadline = limit ? std::optional(std::chrono::steady_clock::now() + *limit) : std::nullopt;

  // libcurl follows no redirect itself: each hop is judged here first.
  detail::RedirectHop hop;
  hop.origin_url = request.url;
  hop.url = request.url;
  std::optional<HttpRequest> rewritten;
  for (;;) {
    const HttpRequest& current = rewritten ? *rewritten : request;
    hop.may_follow = may_follow(current);
    hop.target.reset();
    auto reply = send_once(current, hop.url, deadline, stop, hop);
    if (!reply || !hop.target) return reply;
    if (auto next = rewritten_for(current, hop.status)) rewritten = std::move(next);
    hop.url = *hop.target;
    ++hop.followed;
  }
}

std::expected<HttpResponse, std::string> HttpClient::send_once(
    const HttpRequest& request, const std::string& url, std::optional<std::chrono::steady_clock::time_point> deadline,
    const std::stop_token& stop, detail::RedirectHop& hop) {
  CURL* h = impl_->handle.get();
  // Keeps the connection cache of earlier sends, drops their options.
  curl_easy_reset(h);

  Transfer transfer;
  transfer.stop = stop;
  transfer.request = &request;
  transfer.easy = h;
  transfer.hop = &hop;
  char error_buffer[CURL_ERROR_SIZE] = {};
  CurlList headers;
  for (const auto& header : request.headers) {
    // "Name;" is libcurl's form for a header with an empty value.
    const std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
    if (!append(headers, line)) return std::unexpected(std::string("out of memory"));
  }
  // No implicit form content type on POST (a multipart body keeps the library's,
  // which names the boundary) and no 100-continue round trip.
  if (request.form.empty() && request.header("Content-Type") == nullptr && !append(headers, "Content-Type:")) {
    return std::unexpected(std::string("out of memory"));
  }
  if (request.header("Expect") == nullptr && !append(headers, "Expect:")) {
    return std::unexpected(std::string("out of memory"));
  }
  if (request.omit_accept && request.header("Accept") == nullptr && !append(headers, "Accept:")) {
    return std::unexpected(std::string("out of memory"));
  }

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  if (impl_->options.connect_timeout.count() > 0) {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(impl_->options.connect_timeout.count()));
  }
  if (deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    // 0 would mean no limit to libcurl.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(left.count())));
  }
  const LowSpeedLimit slow = request.low_speed.value_or(impl_->options.low_speed);
  if (!request.idle_limit && slow.bytes_per_second > 0 && slow.window.count() > 0) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, slow.bytes_per_second);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(slow.window.count()));
  }
  if (request.decode_content) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  if (request.cookies) {
    curl_easy_setopt(h, CURLOPT_SHARE, CookieShare::get());
    const auto& file = request.cookies->file;
    curl_easy_setopt(h, CURLOPT_COOKIEFILE, file ? file->c_str() : "");  // "": in memory only
    if (file) curl_easy_setopt(h, CURLOPT_COOKIEJAR, file->c_str());
  }
  const bool sends_body = request.method != "HEAD" && (request.body || request.body_reader || !request.form.empty());
  if (request.method == "GET" && !sends_body) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  std::vector<PartReader> part_readers;
  std::unique_ptr<curl_mime, MimeDeleter> form;
  if (request.method == "HEAD") {
    // A HEAD sends no body.
  } else if (!request.form.empty()) {
    form = build_form(h, request.form, transfer, part_readers);
    if (!form) return std::unexpected(std::string("the multipart body could not be built"));
    curl_easy_setopt(h, CURLOPT_MIMEPOST, form.get());
    curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024L);
  } else if (request.body_reader) {
    if (request.method != "POST") curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body_length));
    curl_easy_setopt(h, CURLOPT_READFUNCTION, on_read);
    // Larger pieces than the 64 KiB default: fewer calls for a streamed body.
    curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024L);
    curl_easy_setopt(h, CURLOPT_READDATA, &transfer);
  } else if (request.body || request.method == "POST") {
    // libcurl reads the body in place during the transfer.
    static const std::string kNoBody;
    const std::string& body = request.body ? *request.body : kNoBody;
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);

  const CURLcode code = curl_easy_perform(h);
  if (request.cookies) {
    if (const auto& file = request.cookies->file) {
      curl_easy_setopt(h, CURLOPT_COOKIELIST, "FLUSH");
      ::chmod(file->c_str(), 0600);
      curl_easy_setopt(h, CURLOPT_COOKIEJAR, nullptr);  // written: nothing more at clean-up
    }
    // The next send of this client keeps to its own options: no shared cookies.
    curl_easy_setopt(h, CURLOPT_SHARE, nullptr);
  }
  if (code == CURLE_ABORTED_BY_CALLBACK && transfer.stalled) {
    return std::unexpected(fmt::format("no data for {} s, the transfer stalled", request.idle_limit->count()));
  }
  if (code == CURLE_ABORTED_BY_CALLBACK && !transfer.reader_failed) {
    return std::unexpected(std::string("request cancelled"));
  }
  if (hop.error) return std::unexpected(*hop.error);
  if (transfer.too_large) return std::unexpected(reply_too_large(request.max_body));
  if (code != CURLE_OK && !transfer.error_cut) {
    return std::unexpected(error_buffer[0] != '\0' ? std::string(error_buffer) : std::string(curl_easy_strerror(code)));
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &transfer.response.status);
  if (transfer.response.url.empty()) transfer.response.url = url;
  return std::move(transfer.response);
}

}  // namespace auth_http
