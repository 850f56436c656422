/*
 * Runs a short-lived HTTP server on the loopback address that catches one sign-in callback from
 * the browser and passes it to the page as an event. Starting one binds a free port, hands the
 * listener to a detached thread and returns the port. That thread takes connections one at a time:
 * it reads a bounded request, makes it valid UTF-8, lets the Google or Apple handler choose the
 * reply and sends it. `Outcome::done` tells the loop that the callback has arrived; otherwise the
 * thread ends when its lifetime runs out.
 */
#include "lib/oauth_servers.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "auth_http/utf8.hpp"
#include "lib/bodies/oauth.hpp"
#include "shell/unique_fd.hpp"

namespace lib {

using shell::UniqueFd;
namespace {

using Clock = std::chrono::steady_clock;

// Only the first bytes of a request are judged, as many as a server reads.
constexpr std::size_t kGoogleRequestLimit = 2048;
constexpr std::size_t kAppleRequestLimit = 4096;

std::string errno_text(int error) { return std::system_category().message(error); }

struct Listener {
  UniqueFd fd;
  std::uint16_t port = 0;
};

// Returns a listener only after listen() has succeeded, so the kernel queues browsers that connect
// before the server thread first accepts.
std::expected<Listener, std::string> bind_loopback_listener() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return std::unexpected(errno_text(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = 0;  // the system picks a free port
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return std::unexpected(errno_text(errno));
  }
  if (::listen(fd.get(), 128) != 0) return std::unexpected(errno_text(errno));
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  // Port 0 only asked for a free port; the number actually given has to be read back.
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    return std::unexpected(errno_text(errno));
  }
  return Listener{std::move(fd), ntohs(bound.sin_port)};
}

// Time left as a poll() timeout, rounded down and held between 0 and 60000, so it fits an int and
// is never negative, which poll() would take as waiting forever. With 90 seconds left it gives
// 60000, and the accept loop polls again.
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 60'000 ? 60'000 : static_cast<int>(left);
}

std::string to_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The value of the first header line named `name` (case-insensitive), blanks trimmed.
std::optional<std::string> header_value(std::string_view head, std::string_view name) {
  const std::string wanted = to_lower(name);
  // Starting at the first CRLF skips the request line. Callers cut the head before its closing
  // blank line, so the last header has no CRLF after it and runs to the end of the text.
  std::size_t pos = head.find("\r\n");
  while (pos != std::string_view::npos) {
    pos += 2;
    const std::size_t end = head.find("\r\n", pos);
    const std::string_view line = head.substr(pos, end == std::string_view::npos ? head.npos : end - pos);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && to_lower(line.substr(0, colon)) == wanted) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      return std::string(value);
    }
    pos = end;
  }
  return std::nullopt;
}

// Complete once the head has ended and the body its Content-Length announces is in.
bool request_complete(std::string_view data) {
  const std::size_t head_end = data.find("\r\n\r\n");
  if (head_end == std::string_view::npos) return false;
  const auto length = header_value(data.substr(0, head_end), "Content-Length");
  if (!length) return true;
  std::size_t expected = 0;
  for (char c : *length) {
    // A length that is not a plain number cannot be waited for, so the request counts as complete
    // and the handler judges what came.
    if (c < '0' || c > '9') return true;
    expected = expected * 10 + static_cast<std::size_t>(c - '0');
    // Checked after each digit, so a long number cannot overflow. A length above 1048576 is far
    // beyond both read limits; answering false lets the reader go on until its limit, its timeout
    // or the peer's close.
    if (expected > (1u << 20)) return false;
  }
  // With the head ending at offset 100 and a length of 5, the request is complete at 109 bytes:
  // 100, the four bytes of the blank line, and the body.
  return data.size() - (head_end + 4) >= expected;
}

struct Received {
  std::string bytes;
  bool truncated = false;  // stopped at the limit with more still to come
};

// Reads one request, over as many receives as it takes to have the head and its
// body, but never more than `limit` bytes and never longer than `timeout`.
Received receive_request(int fd, std::size_t limit, std::chrono::milliseconds timeout) {
  Received out;
  const auto deadline = Clock::now() + timeout;
  char buffer[4096];
  // Completeness is tested on all the bytes gathered so far, since the blank line or the body may
  // be split between receives. A timeout, an error or the peer's close ends the loop with whatever
  // has come.
  while (out.bytes.size() < limit) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const std::size_t want = std::min(sizeof buffer, limit - out.bytes.size());
    const ssize_t n = ::recv(fd, buffer, want, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.bytes.append(buffer, static_cast<std::size_t>(n));
    if (request_complete(out.bytes)) return out;
  }
  // A request that completes exactly at the limit has returned above, so a full buffer here means
  // its end was not seen.
  out.truncated = out.bytes.size() >= limit;
  return out;
}

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // send() may take only a part, so the view shrinks by what went out. MSG_NOSIGNAL turns a
    // browser that has gone away into an error return; without it SIGPIPE would by default end the
    // whole app.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // send errors are ignored
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Closing with unread bytes would reset the connection and could cost the
// browser our reply, so the rest of an over-long request is read and dropped.
void finish_connection(int fd, bool unread_left) {
  if (!unread_left) return;
  ::shutdown(fd, SHUT_WR);
  const auto deadline = Clock::now() + std::chrono::milliseconds(500);
  char sink[4096];
  while (true) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, remaining_ms(deadline)) <= 0) return;
    if (::recv(fd, sink, sizeof sink, 0) <= 0) return;
  }
}

// Every invalid UTF-8 sequence becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // The loop relies on next_code_point moving `pos` forward even when it fails; otherwise it
    // would not end.
    const std::size_t start = pos;
    if (auth_http::next_code_point(bytes, pos))
      out.append(bytes.substr(start, pos - start));
    else
      out.append("\xEF\xBF\xBD");
  }
  return out;
}

std::string page_reply(std::string_view page) {
  return fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\nContent-Type: text/html\r\n\r\n{}", page.size(), page);
}

constexpr std::string_view kNotFoundReply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
constexpr std::string_view kForbiddenReply = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
constexpr std::string_view kBadRequestReply = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";

// The text after `marker` up to the next double quote, unescaped as it stands.
std::optional<std::string> quoted_after(std::string_view text, std::string_view marker) {
  // This is a plain text search, not a JSON parser: the marker has to match exactly, blanks
  // included. With the marker "token":" the body {"token":"abc"} gives abc, so the callback page
  // has to post compact JSON.
  const std::size_t start = text.find(marker);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t from = start + marker.size();
  const std::size_t end = text.find('"', from);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(from, end - from));
}

void emit_quietly(const OAuthEmitter& emit, std::string_view event, const shell::Json& payload) {
  if (!emit) return;
  try {
    emit(std::string(event), payload);
  } catch (const std::exception&) {
    // A failure to emit is ignored: the server's answer to the browser stands.
  }
}

struct Outcome {
  std::string reply;
  bool done = false;  // the server has had its one good callback
};

// ---- Google ------------------------------------------------------------------------

// The callback page posts from the server's own origin; the page's redirect
// address names the host "localhost", a direct visit may use the address.
bool is_own_origin(std::string_view origin, std::uint16_t port) {
  return origin == fmt::format("http://localhost:{}", port) || origin == fmt::format("http://127.0.0.1:{}", port);
}

// Anything but a POST to /callback gets the callback page with `done` false, so the server stays
// up for the POST which that page sends. Only a POST that passes the origin, token and state
// checks emits an event and ends the server.
Outcome handle_google_request(std::string_view text, std::uint16_t port, const OAuthServerOptions& options) {
  if (!text.starts_with("POST /callback")) return {page_reply(google_oauth_callback_page()), false};

  const std::size_t head_end = text.find("\r\n\r\n");
  // When the head never ended, substr(0, npos) gives the whole text, so a foreign origin gets 403
  // before the missing end gets 400.
  const std::string_view head = text.substr(0, head_end);
  const auto origin = header_value(head, "Origin");
  if (!origin || !is_own_origin(*origin, port)) return {std::string(kForbiddenReply), false};
  if (head_end == std::string_view::npos) return {std::string(kBadRequestReply), false};

  const std::string_view body = text.substr(head_end + 4);
  const auto token = quoted_after(body, "\"token\":\"");
  if (!token) return {std::string(kBadRequestReply), false};
  // An unset expected_state skips this comparison. When it is set, a body without a state also
  // fails, because an empty optional differs from a filled one.
  if (options.expected_state && quoted_after(body, "\"state\":\"") != options.expected_state) {
    return {std::string(kBadRequestReply), false};
  }
  const std::size_t type_at = body.find("\"type\":\"");
  // 8 is the length of the marker "type":" with its quotes. A value beginning with code picks the
  // code event; anything else, a missing type included, counts as a token.
  const bool is_code = type_at != std::string_view::npos && body.substr(type_at + 8).starts_with("code");
  emit_quietly(options.emit, is_code ? kGoogleCodeEvent : kGoogleTokenEvent, shell::Json(*token));
  return {fmt::format("HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: {}\r\n\r\n", *origin), true};
}

// ---- Apple -------------------------------------------------------------------------

struct AppleQuery {
  std::optional<std::string> id_token;
  std::optional<std::string> user;
};

// Splits at each & first and decodes values afterwards, so an encoded %26 inside a value stays
// part of it. A repeated key keeps its last value, and pieces without = are skipped.
AppleQuery parse_apple_query(std::string_view query) {
  AppleQuery out;
  std::size_t pos = 0;
  while (pos <= query.size()) {
    std::size_t amp = query.find('&', pos);
    if (amp == std::string_view::npos) amp = query.size();
    const std::string_view piece = query.substr(pos, amp - pos);
    if (const std::size_t eq = piece.find('='); eq != std::string_view::npos) {
      const std::string_view key = piece.substr(0, eq);
      if (key == "id_token")
        out.id_token = percent_decode_value(piece.substr(eq + 1));
      else if (key == "user")
        out.user = percent_decode_value(piece.substr(eq + 1));
    }
    pos = amp + 1;
  }
  return out;
}

// A missing `user` parameter and a missing name both become JSON null, so the event has both name
// keys either way.
shell::Json name_or_null(const std::optional<std::string>& user, std::string_view marker) {
  if (!user) return nullptr;
  auto name = quoted_after(*user, marker);
  return name ? shell::Json(*name) : shell::Json(nullptr);
}

Outcome handle_apple_request(std::string_view text, const OAuthServerOptions& options) {
  if (text.find("favicon") != std::string_view::npos || text.size() < 6 || !text.starts_with("GET /?")) {
    return {std::string(kNotFoundReply), false};
  }
  const Outcome failure{page_reply(apple_oauth_result_page(false)), false};
  // The prefix check puts the ? at index 5, so the query starts at 6 and runs to the blank before
  // the HTTP version. No blank means the request line was cut off.
  const std::size_t query_start = text.find('?') + 1;
  const std::size_t blank = text.find(' ', query_start);
  if (blank == std::string_view::npos) return failure;
  const AppleQuery query = parse_apple_query(text.substr(query_start, blank - query_start));
  if (!query.id_token) return failure;

  shell::Json name = shell::Json::object();
  name["firstName"] = name_or_null(query.user, "\"firstName\":\"");
  name["lastName"] = name_or_null(query.user, "\"lastName\":\"");
  shell::Json payload = shell::Json::object();
  payload["id_token"] = *query.id_token;
  payload["user"] = shell::Json{{"name", std::move(name)}};
  emit_quietly(options.emit, kAppleTokenEvent, payload);
  return {page_reply(apple_oauth_result_page(true)), true};
}

// ---- the server loop ---------------------------------------------------------------

enum class Provider { Google, Apple };

// Owns the listener and the options by value, because spawn_server does not wait for this thread.
// The deadline is checked between connections, so one accepted just before it is still served.
void serve_oauth_callback(Provider provider, Listener listener, OAuthServerOptions options) {
  const std::size_t limit = provider == Provider::Google ? kGoogleRequestLimit : kAppleRequestLimit;
  const char* accept_error =
      provider == Provider::Google ? "Connection failed: {}\n" : "Apple OAuth connection failed: {}\n";
  const auto deadline = Clock::now() + options.lifetime;
  while (Clock::now() < deadline) {
    pollfd p{listener.fd.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, remaining_ms(deadline));
    // A timeout may only mean that remaining_ms hit its 60-second cap, so the loop condition
    // decides whether time is up.
    if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
    UniqueFd connection(ready < 0 ? -1 : ::accept4(listener.fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (connection.get() < 0) {
      std::fputs(fmt::format(fmt::runtime(accept_error), errno_text(errno)).c_str(), stderr);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // no busy loop on a lasting fault
      continue;
    }
    const Received received = receive_request(connection.get(), limit, options.receive_timeout);
    if (received.bytes.empty()) continue;  // the peer sent nothing: drop it quietly
    // Converted only after receiving, since Content-Length counts raw bytes and replacements can
    // change the text's size.
    const std::string text = lossy_utf8(received.bytes);
    const Outcome outcome = provider == Provider::Google ? handle_google_request(text, listener.port, options)
                                                         : handle_apple_request(text, options);
    send_all(connection.get(), outcome.reply);
    finish_connection(connection.get(), received.truncated);
    if (outcome.done) return;  // the listener closes with the thread
  }
}

std::expected<std::uint16_t, std::string> spawn_server(Provider provider, OAuthServerOptions options) {
  auto listener = bind_loopback_listener();
  if (!listener) return std::unexpected(std::move(listener.error()));
  const std::uint16_t port = listener->port;
  try {
    std::thread(serve_oauth_callback, provider, std::move(*listener), std::move(options)).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));  // the listener closed with the failed start
  }
  return port;
}

// The lambda copies the handle, because it is called from the server thread after the command may
// have returned.
OAuthEmitter app_emitter(const shell::AppHandle& app) {
  return [app](const std::string& event, const shell::Json& payload) { app.emit(event, payload); };
}

CommandResult port_result(std::expected<std::uint16_t, std::string> port) {
  if (!port) return std::unexpected(std::move(port.error()));
  return shell::Json(*port);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_decode_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  std::size_t i = 0;
  while (i < value.size()) {
    // Both digits must lie inside the value: %41 gives 4 * 16 + 1 = 65, the letter A, while a
    // cut-off %4 or a %zz is copied as it stands. A + also stays a +.
    if (value[i] == '%' && i + 2 < value.size() && hex_digit(value[i + 1]) >= 0 && hex_digit(value[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(value[i + 1]) * 16 + hex_digit(value[i + 2])));
      i += 3;
      continue;
    }
    out.push_back(value[i]);
    ++i;
  }
  // Judged once all bytes are decoded, since one character may span several escapes, such as
  // %C3%A9. A result that is not valid UTF-8 is dropped whole and becomes an empty string.
  if (!auth_http::is_valid_utf8(out)) return {};
  return out;
}

std::expected<std::uint16_t, std::string> spawn_google_oauth_server(OAuthServerOptions options) {
  return spawn_server(Provider::Google, std::move(options));
}

std::expected<std::uint16_t, std::string> spawn_apple_oauth_server(OAuthServerOptions options) {
  return spawn_server(Provider::Apple, std::move(options));
}

CommandResult start_google_oauth_server(const shell::AppHandle& app, std::optional<std::string> expected_state) {
  OAuthServerOptions options;
  options.emit = app_emitter(app);
  options.expected_state = std::move(expected_state);
  return port_result(spawn_google_oauth_server(std::move(options)));
}

CommandResult start_google_oauth_server(const shell::AppHandle& app) {
  return start_google_oauth_server(app, std::nullopt);
}

CommandResult start_apple_oauth_server(const shell::AppHandle& app) {
  OAuthServerOptions options;
  options.emit = app_emitter(app);
  return port_result(spawn_apple_oauth_server(std::move(options)));
}

}  // namespace lib
