// The host's one HTTP client (libcurl), for the back-end calls, the uploads,
// the updater's downloads, the points editor's video and the page's own
// fetches: a request under construction, a client with only its time-outs
// set, a blocking send that a stop token cancels, and an asio-awaitable send
// that runs the blocking one on the blocking pool.
#pragma once
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auth_http/reply_limits.hpp"
#include "shell/json.hpp"

namespace auth_http {

struct HttpHeader {
  std::string name;
  std::string value;
  bool sensitive = false;  // never part of any diagnostic or error text
};

// Valid as an HTTP header value: no byte below 0x20 but the tab, and no 0x7F.
bool is_valid_header_value(std::string_view value);

// Valid as an HTTP header name: a token (no blank, colon, separator or control).
bool is_valid_header_name(std::string_view name);

struct LowSpeedLimit {
  long bytes_per_second = 0;
  std::chrono::seconds window{0};
};

// One part of a multipart/form-data body.
struct FormPart {
  std::string name;
  std::string data;  // the part's bytes, unless `reader` streams them
  // As HttpRequest::body_reader, for `length` bytes; a part of a known length
  // keeps the whole body's length known, so it is announced up front.
  std::function<std::size_t(char* buffer, std::size_t size)> reader;
  std::uint64_t length = 0;
  std::optional<std::string> file_name;  // quotes and line breaks are escaped
  std::optional<std::string> content_type;
};

// Takes the body of a 2xx answer piece by piece, with the announced length
// (none when the server gave none); false ends the transfer.
using BodySink = std::function<bool(std::string_view piece, std::optional<std::uint64_t> length)>;

struct HttpResponse;

// How a request follows redirects. The default is the client's cautious rule
// (see HttpClient); `as_browser` is the rule of a browser's fetch, for the
// page's own requests: a request with a body or a credential is followed too,
// a 301/302 of a POST and a 303 of anything but a HEAD go on as a GET without
// the body, a 307/308 keeps the method and the body. Either way no redirect
// leaves the request's origin.
struct RedirectRule {
  int max = 10;  // 0: every redirect is itself the answer
  bool as_browser = false;
  // Judges each target before it is followed; its error ends the send.
  std::function<std::expected<void, std::string>(const std::string& target)> check;
};

// Cookies kept as a browser keeps them: one store for every request that asks
// for it, read from and written back to `file` (mode 0600) when one is named.
struct SharedCookies {
  std::optional<std::filesystem::path> file;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<HttpHeader> headers;
  std::optional<std::string> body;
  // Streams the body instead of `body`: called with room for up to `size`
  // bytes, returns how many it wrote (0 only at the end) or
  // kBodyReaderFailed to end the transfer; `body_length` bytes in all.
  std::function<std::size_t(char* buffer, std::size_t size)> body_reader;
  std::uint64_t body_length = 0;
  // A multipart/form-data body in place of `body`; its Content-Type (with the
  // boundary) is the client library's.
  std::vector<FormPart> form;
  // The answer's body goes here instead of HttpResponse::body; the body of an
  // answer outside 2xx is dropped, unless `sink_any_status`.
  BodySink body_sink;
  // The sink takes the body of an answer of any status, under `max_body`.
  bool sink_any_status = false;
  // Called once with the final answer's status line and headers (its body
  // still to come), before any body byte; false ends the transfer.
  std::function<bool(const HttpResponse& head)> on_head;
  RedirectRule redirects;
  // This request's whole exchange; none: the client's request_timeout.
  std::optional<std::chrono::milliseconds> timeout;
  // A transfer slower than this for its window is aborted; none: the client's.
  std::optional<LowSpeedLimit> low_speed;
  // In place of `low_speed`: no byte in either direction for this long fails
  // the send with "no data for {} s, the transfer stalled". Time the sink
  // spends holding the transfer (its reader catching up) does not count.
  std::optional<std::chrono::seconds> idle_limit;
  // Asks for compressed answers and decodes them, as a browser does.
  bool decode_content = false;
  std::optional<SharedCookies> cookies;
  // The most body bytes of a 2xx answer, in HttpResponse::body or through the
  // sink: past it (or when the server announces more) the send fails with
  // reply_too_large(max_body). An answer outside 2xx keeps kErrorReplyLimit
  // bytes of its body and ends there.
  std::uint64_t max_body = kApiReplyLimit;
  // Leaves out the client library's default "Accept" header.
  bool omit_accept = false;
  // Set by the first invalid header name or value; the send fails with it.
  std::optional<std::string> build_error;

  // Replaces a header of the same name (names compare case-insensitively).
  HttpRequest& set_header(std::string name, std::string value, bool sensitive = false);
  HttpRequest& merge_headers(const std::vector<HttpHeader>& headers);
  // Attaches the compact JSON text and "Content-Type: application/json".
  HttpRequest& set_json_body(const shell::Json& body);
  const HttpHeader* header(std::string_view name) const;
};

inline constexpr std::size_t kBodyReaderFailed = static_cast<std::size_t>(-1);

struct HttpResponse {
  long status = 0;
  std::string status_text;  // the reason phrase; none in HTTP/2
  std::string url;          // of the last response after redirects
  bool redirected = false;
  std::vector<std::pair<std::string, std::string>> headers;  // of the last response after redirects
  std::string body;
  std::optional<std::string> header(std::string_view name) const;
};

namespace detail {
struct RedirectHop;
}

struct HttpClientOptions {
  std::chrono::milliseconds connect_timeout{0};              // 0: libcurl's default
  std::optional<std::chrono::milliseconds> request_timeout;  // a whole request, redirects included
  // For requests that name none: a server that stops sending is given up.
  LowSpeedLimit low_speed{.bytes_per_second = 1, .window = kStallWindow};
};

// One client per operation; its attempts may share its connections. Verifies
// certificates, speaks only http and https. Follows up to 10 redirects, and
// only those that stay on the request's origin, for a GET or HEAD without a
// body or a credential (an Authorization, Cookie or sensitive header); any
// other redirect is itself the answer, so no body or credential is ever sent
// on by a redirect and no redirect reaches another host (RedirectRule widens
// the first part, never the second). Not for concurrent use. The only place
// in the host that makes a libcurl handle.
class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // False when the underlying handle could not be made; every send then fails.
  bool usable() const;

  // Any HTTP status is a response; a failure is a transport error (the client
  // library's text), a cancelled request ("request cancelled"), a sink that
  // ended the transfer, or the request's own build error.
  std::expected<HttpResponse, std::string> send(const HttpRequest& request, std::stop_token stop = {});

 private:
  // One exchange with `url`, no redirect followed; `hop` says whether its
  // answer is to be followed, and to where.
  std::expected<HttpResponse, std::string> send_once(const HttpRequest& request, const std::string& url,
                                                     std::optional<std::chrono::steady_clock::time_point> deadline,
                                                     const std::stop_token& stop, detail::RedirectHop& hop);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

using HttpResult = std::expected<HttpResponse, std::string>;

// Runs a job on a pool where blocking is allowed (the task runtime's blocking pool).
using BlockingRunner = std::function<void(std::function<void()>)>;

// The task runtime's blocking pool.
BlockingRunner runtime_blocking_runner();

// A copyable callable that hands its value to `handler` on the handler's own
// associated executor, which keeps running until then. Call it once, from any thread.
template <class T, class Handler>
auto completion_on_own_executor(Handler handler) {
  using Work = decltype(asio::make_work_guard(asio::get_associated_executor(handler)));
  struct Operation {
    Handler completion;
    Work keep_alive;
  };
  auto work = asio::make_work_guard(asio::get_associated_executor(handler));
  auto operation = std::make_shared<Operation>(Operation{std::move(handler), std::move(work)});
  // The calling thread lets go of the operation as it posts: the work guard
  // must end on the executor's own thread, or a caller that returns from
  // run() and destroys its context races this thread still inside the guard.
  return [operation](T value) mutable {
    auto executor = operation->keep_alive.get_executor();
    asio::post(executor, [operation = std::move(operation), value = std::move(value)]() mutable {
      std::move(operation->completion)(std::move(value));
    });
  };
}

// Sends on `run_blocking` and completes on the caller's associated executor:
//   HttpResult r = co_await async_send(client, req, runner, stop, asio::use_awaitable);
template <class CompletionToken>
auto async_send(std::shared_ptr<HttpClient> client, HttpRequest request, const BlockingRunner& run_blocking,
                std::stop_token stop, CompletionToken&& token) {
  return asio::async_initiate<CompletionToken, void(HttpResult)>(
      [](auto handler, std::shared_ptr<HttpClient> client, HttpRequest request, BlockingRunner run_blocking,
         std::stop_token stop) {
        auto complete = completion_on_own_executor<HttpResult>(std::move(handler));
        run_blocking([complete = std::move(complete), client = std::move(client), request = std::move(request),
                      stop]() mutable { complete(client->send(request, stop)); });
      },
      token, std::move(client), std::move(request), run_blocking, std::move(stop));
}

}  // namespace auth_http
