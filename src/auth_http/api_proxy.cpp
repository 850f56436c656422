/*
 * Sends one back-end request for the page and turns the reply into JSON or an error text. The
 * coroutine settles the base URL and method first, then builds the request, obtains a token if the
 * call needs one, and awaits the transfer. The reply body is decoded to valid UTF-8 by its
 * declared charset before the status and JSON handling see it. A failure at one step ends the call
 * with that step's text.
 */
#include "auth_http/api_proxy.hpp"

#include <fmt/format.h>
#include <iconv.h>

#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <memory>

#include "auth_http/request_helpers.hpp"
#include "auth_http/token_store.hpp"
#include "auth_http/utf8.hpp"
#include "auth_http/valid_token.hpp"
#include "shell/text.hpp"

namespace auth_http {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The charset parameter of a Content-Type value, quotes removed.
std::optional<std::string> charset_of(std::string_view content_type) {
  // The lowered copy serves just to find the parameter; its offset is applied to the original, so
  // lowering must keep the length. For text/html; Charset="ISO-8859-1"; x=y the value is cut at
  // the semicolon, then loses its quotes.
  const std::string lowered = shell::to_lower(content_type);
  std::size_t at = lowered.find("charset=");
  if (at == std::string::npos) return std::nullopt;
  std::string_view value = std::string_view(content_type).substr(at + 8);
  if (const std::size_t end = value.find(';'); end != std::string_view::npos) value = value.substr(0, end);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

struct IconvCloser {
  void operator()(void* cd) const { ::iconv_close(static_cast<iconv_t>(cd)); }
};

// Converts from a named character set; bytes it cannot convert become U+FFFD.
// A set the system does not know is read as UTF-8.
std::string decode_with_charset(const std::string& body, const std::string& charset) {
  const std::string name = shell::to_lower(charset);
  if (name == "utf-8" || name == "utf8") return shell::valid_utf8(body);
  const iconv_t opened = ::iconv_open("UTF-8", charset.c_str());
  // iconv_open reports failure as -1, not null, so this test must come before the unique_ptr takes
  // the handle and would later close it.
  if (opened == reinterpret_cast<iconv_t>(-1)) return shell::valid_utf8(body);
  std::unique_ptr<void, IconvCloser> cd(opened);

  std::string out;
  char chunk[4096];
  char* in = const_cast<char*>(body.data());
  std::size_t in_left = body.size();
  // iconv advances in and in_left itself, so after a full chunk (E2BIG) the next pass resumes
  // where it stopped. As US-ASCII, the bytes a, b, 0xFF, c give "ab", one U+FFFD, then "c".
  while (in_left > 0) {
    char* dst = chunk;
    std::size_t dst_left = sizeof chunk;
    const std::size_t done = ::iconv(static_cast<iconv_t>(cd.get()), &in, &in_left, &dst, &dst_left);
    // Appended before the result is tested, because a call that fails may already have converted
    // the bytes ahead of the bad one.
    out.append(chunk, static_cast<std::size_t>(dst - chunk));
    if (done != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) continue;
    // EILSEQ or a sequence cut off at the end: one byte is lost to the replacement.
    out.append(kReplacement);
    // Skipping a byte guarantees progress; without it the same bad byte would fail forever.
    ++in;
    --in_left;
  }
  // A final call with null input flushes what a stateful converter still holds back; without it
  // the last character could be lost.
  char* dst = chunk;
  std::size_t dst_left = sizeof chunk;
  ::iconv(static_cast<iconv_t>(cd.get()), nullptr, nullptr, &dst, &dst_left);
  out.append(chunk, static_cast<std::size_t>(dst - chunk));
  return shell::valid_utf8(out);
}

}  // namespace

std::string body_text(const HttpResponse& response) {
  const auto content_type = response.header("Content-Type");
  const auto charset = content_type ? charset_of(*content_type) : std::nullopt;
  return charset ? decode_with_charset(response.body, *charset) : shell::valid_utf8(response.body);
}

std::expected<void, std::string> check_http_method(std::string_view method) {
  if (method.empty()) return std::unexpected(std::string("Invalid HTTP method: empty method"));
  for (std::size_t i = 0; i < method.size(); ++i) {
    if (!shell::is_token_char(method[i])) {
      // Positions count from zero: "GE T" fails with byte 0x20 at position 2.
      return std::unexpected(fmt::format("Invalid HTTP method: byte 0x{:02x} at position {} is not a token character",
                                         static_cast<unsigned char>(method[i]), i));
    }
  }
  return {};
}

ApiResult api_reply_value(const HttpResponse& response) {
  std::string text = body_text(response);
  // Tested before any parsing, so an error reply carries its body as plain text even when that is
  // JSON.
  if (response.status < 200 || response.status > 299) {
    return std::unexpected(fmt::format("API error {}: {}", response.status, text));
  }
  if (is_blank(text)) return shell::Json::object();
  auto parsed = shell::parse_json_bounded(text, shell::json_limits::kApiReply);
  if (parsed) return std::move(*parsed);
  // A reply beyond the parser's limits is an error, since wrapping it as a message would pass off
  // oversized JSON as ordinary text.
  if (shell::json_over_limit(parsed.error())) return std::unexpected("API reply could not be read: " + parsed.error());
  return shell::Json{{"message", std::move(text)}};
}

// The parameters are taken by value so that they live in the coroutine's frame across its
// suspensions.
asio::awaitable<ApiResult> send_api_request(AuthEnv env, AuthState state, ApiCall call) {
  // The stored record only serves to find a base URL here.
  auto stored = read_auth_tokens(*state.tokens);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  auto base_url = resolve_api_base_url(call.api_base_url, *stored, env.api_bases);
  if (!base_url) co_return std::unexpected(std::move(base_url.error()));
  const std::string url = join_api_url(*base_url, call.endpoint);
  // Checked before the token step, so a malformed method fails without causing a refresh.
  if (auto method = check_http_method(call.method); !method) co_return std::unexpected(std::move(method.error()));

  auto client =
      std::make_shared<HttpClient>(HttpClientOptions{.connect_timeout = kApiConnectTimeout,
                                                     .request_timeout = kApiExchangeTimeout,
                                                     .low_speed = {.bytes_per_second = 1, .window = env.stall_window}});
  if (!client->usable()) {
    co_return std::unexpected(std::string("Could not create HTTP client: the transfer handle could not be made"));
  }
  HttpRequest request;
  request.method = call.method;
  request.url = url;
  add_accept_json(request);
  add_correlation_id(request, next_correlation_id());
  request.merge_headers(add_app_headers(env.app_version));

  if (call.requires_auth) {
    // May suspend while the token is refreshed, and uses the same base the request goes to.
    TokenResult token = co_await ensure_valid_access_token(env, state, *base_url);
    if (!token) co_return std::unexpected(std::move(token.error()));
    add_bearer_auth(request, token->token);
  }
  if (call.body && !call.body->is_null()) request.set_json_body(*call.body);

  HttpResult reply =
      co_await async_send(std::move(client), std::move(request), network_runner(env), {}, asio::use_awaitable);
  // This covers failed transfers alone; a reply with an error status still goes through
  // api_reply_value.
  if (!reply) co_return std::unexpected(fmt::format("API request failed: {}", reply.error()));
  co_return api_reply_value(*reply);
}

}  // namespace auth_http
