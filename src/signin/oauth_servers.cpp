#include "signin/oauth_servers.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <glib.h>
#include <openssl/sha.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <vector>
#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "auth_http/jwt_claims.hpp"
#include "signin/oauth_body.hpp"
#include "signin/http_request.hpp"
#include "shell/unique_fd.hpp"
#include "shell/panic.hpp"
#include "shell/posix_io.hpp"
#include "shell/text.hpp"

namespace signin {

using commands::CommandResult;
using shell::UniqueFd;

namespace {

using Clock = std::chrono::steady_clock;

// Only the first bytes of a request are judged, as many as a server reads.
constexpr std::size_t kGoogleRequestLimit = 2048;
constexpr std::size_t kAppleRequestLimit = 4096;

struct Listener {
  UniqueFd fd;
  std::uint16_t port = 0;
};

std::expected<Listener, std::string> bind_loopback_listener() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return std::unexpected(shell::errno_text(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = 0;  // the system picks a free port
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return std::unexpected(shell::errno_text(errno));
  }
  if (::listen(fd.get(), 128) != 0) return std::unexpected(shell::errno_text(errno));
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    return std::unexpected(shell::errno_text(errno));
  }
  return Listener{std::move(fd), ntohs(bound.sin_port)};
}

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 60'000 ? 60'000 : static_cast<int>(left);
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
  out.truncated = out.bytes.size() >= limit;
  return out;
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


std::string page_reply(std::string_view page) {
  return fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\nContent-Type: text/html\r\n\r\n{}", page.size(), page);
}

constexpr std::string_view kNotFoundReply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
constexpr std::string_view kForbiddenReply = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
constexpr std::string_view kBadRequestReply = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";

void emit_quietly(const OAuthEmitter& emit, std::string_view event, const shell::Json& payload) {
  if (!emit) return;
  try {
    emit(std::string(event), payload);
  } catch (const std::exception&) {
    // A failure to emit is ignored: the server's answer to the browser stands.
  }
}

// What a request gets: its reply, and the event of a good callback. The event
// is emitted (and the server ended) only by the one connection that gets there first.
struct Outcome {
  std::string reply;
  std::optional<std::pair<std::string_view, shell::Json>> event;
};

std::optional<std::string> string_member(const shell::Json& object, const char* name) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// ---- Google ------------------------------------------------------------------------

// The callback page posts from the server's own origin; the page's redirect
// address names the host "localhost", a direct visit may use the address.
bool is_own_origin(std::string_view origin, std::uint16_t port) {
  return origin == fmt::format("http://localhost:{}", port) || origin == fmt::format("http://127.0.0.1:{}", port);
}

Outcome handle_google_request(const Request& request, std::uint16_t port, const OAuthServerOptions& options) {
  if (request.method != "POST" || request.path() != "/callback") return {page_reply(google_oauth_callback_page()), {}};

  // Exactly one Origin, and ours: a second one could make two readers disagree.
  const auto origins = request.values("origin");
  if (origins.size() != 1 || !is_own_origin(origins.front(), port)) return {std::string(kForbiddenReply), {}};
  if (!request.head_complete) return {std::string(kBadRequestReply), {}};

  const shell::Json body = shell::parse_json_bounded(request.body, shell::json_limits::kSignInCallback).value_or(nullptr);
  const auto token = string_member(body, "token");
  const auto state = string_member(body, "state");
  // An empty token is no sign-in: the server keeps waiting for the real one.
  if (!token || token->empty() || !options.expected_state || state != options.expected_state)
    return {std::string(kBadRequestReply), {}};
  // Only an authorization code: the state travels in the browser's address,
  // where another local user can read it, so an ID token posted with it proves
  // nothing. A code is worth nothing without the page's PKCE verifier.
  const auto type = string_member(body, "type");
  if (!type || !type->starts_with("code")) return {std::string(kBadRequestReply), {}};
  return {fmt::format("HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: {}\r\n\r\n", origins.front()),
          std::make_pair(kGoogleCodeEvent, shell::Json(*token))};
}

// ---- Apple -------------------------------------------------------------------------

struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};

// The query as the browser encoded it ("+" a blank, "%XY" a byte); a value that
// is no UTF-8 counts as empty. Nothing when the query does not parse.
std::optional<std::map<std::string, std::string>> parse_query(std::string_view query) {
  const std::string text(query);
  GError* error = nullptr;
  std::unique_ptr<GHashTable, HashTableUnref> params(
      g_uri_parse_params(text.c_str(), static_cast<gssize>(text.size()), "&", G_URI_PARAMS_WWW_FORM, &error));
  if (!params) {
    g_clear_error(&error);
    return std::nullopt;
  }
  std::map<std::string, std::string> out;
  GHashTableIter it;
  gpointer key = nullptr;
  gpointer value = nullptr;
  g_hash_table_iter_init(&it, params.get());
  while (g_hash_table_iter_next(&it, &key, &value)) {
    std::string decoded(static_cast<const char*>(value));
    out.emplace(static_cast<const char*>(key), shell::is_valid_utf8(decoded) ? std::move(decoded) : std::string());
  }
  return out;
}

// A name from the user record (JSON): under "name", else at the top.
shell::Json user_name(const shell::Json& user, const char* field) {
  if (user.is_object()) {
    if (auto it = user.find("name"); it != user.end())
      if (auto name = string_member(*it, field)) return *name;
    if (auto name = string_member(user, field)) return *name;
  }
  return nullptr;
}

std::string sha256_hex(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  std::string out;
  for (const unsigned char b : digest) out += fmt::format("{:02x}", b);
  return out;
}

// A local program can send this server anything: only a redirect for this
// server's own attempt, whose token carries the attempt's nonce, signs in.
bool is_own_attempt(const std::map<std::string, std::string>& query, const std::string& id_token,
                    std::uint16_t port, const OAuthServerOptions& options) {
  const auto state = query.find("state");
  if (state == query.end() || state->second != fmt::format("port:{}", port)) return false;
  if (!options.expected_nonce || options.expected_nonce->empty()) return false;
  const auto nonce = auth_http::jwt_string_claim(id_token, "nonce");
  return nonce && (*nonce == *options.expected_nonce || *nonce == sha256_hex(*options.expected_nonce));
}

Outcome handle_apple_request(const Request& request, std::uint16_t port, const OAuthServerOptions& options) {
  const std::string_view path = request.path();
  if (request.method != "GET" || path == "/favicon.ico" || path != "/" || request.target.size() < 2 ||
      request.target[1] != '?')
    return {std::string(kNotFoundReply), {}};
  const Outcome failure{page_reply(apple_oauth_result_page(false)), {}};
  if (!request.head_complete) return failure;  // cut off at the read limit, or never finished
  const auto query = parse_query(std::string_view(request.target).substr(2));
  if (!query) return failure;
  auto id_token = query->find("id_token");
  // An empty token is a failed callback: the server keeps listening.
  if (id_token == query->end() || id_token->second.empty()) return failure;
  if (!is_own_attempt(*query, id_token->second, port, options)) return failure;

  shell::Json user = nullptr;
  if (auto u = query->find("user"); u != query->end()) user = shell::parse_json_bounded(u->second, shell::json_limits::kSignInCallback).value_or(nullptr);
  shell::Json name = shell::Json::object();
  name["firstName"] = user_name(user, "firstName");
  name["lastName"] = user_name(user, "lastName");
  shell::Json payload = shell::Json::object();
  payload["id_token"] = id_token->second;
  payload["user"] = shell::Json{{"name", std::move(name)}};
  return {page_reply(apple_oauth_result_page(true)), std::make_pair(kAppleTokenEvent, std::move(payload))};
}

// ---- the server loop ---------------------------------------------------------------

enum class Provider { Google, Apple };

// Connections are served side by side, each on a thread of its own with a short
// idle limit, so silent sockets cannot hold the real callback back.
constexpr int kMaxConnections = 64;

struct ServerState {
  Provider provider;
  std::uint16_t port;
  OAuthServerOptions options;
  std::mutex mutex;
  bool done = false;  // the one good callback has come
  std::atomic<int> connections{0};
};

void serve_connection(const std::shared_ptr<ServerState>& server, UniqueFd connection) {
  shell::begin_host_thread("oauth-connect");
  const std::size_t limit = server->provider == Provider::Google ? kGoogleRequestLimit : kAppleRequestLimit;
  const Received received = receive_request(connection.get(), limit, server->options.receive_timeout);
  if (!received.bytes.empty()) {
    const Request request = parse_request(shell::valid_utf8(received.bytes));
    Outcome outcome = server->provider == Provider::Google
                          ? handle_google_request(request, server->port, server->options)
                          : handle_apple_request(request, server->port, server->options);
    bool send = true;
    if (outcome.event) {
      std::lock_guard lock(server->mutex);
      send = !server->done;  // a second callback after the first: the server has ended
      if (send) {
        server->done = true;
        emit_quietly(server->options.emit, outcome.event->first, outcome.event->second);
      }
    }
    if (send) (void)shell::write_all(connection.get(), outcome.reply.data(), outcome.reply.size());  // send errors are ignored
    finish_connection(connection.get(), received.truncated);
  }
  --server->connections;
}

bool finished(ServerState& server) {
  std::lock_guard lock(server.mutex);
  return server.done;
}

void serve_oauth_callback(std::shared_ptr<ServerState> server, Listener listener) {
  shell::begin_host_thread("oauth-server");
  const char* accept_error =
      server->provider == Provider::Google ? "Connection failed: {}\n" : "Apple OAuth connection failed: {}\n";
  const auto deadline = Clock::now() + server->options.lifetime;
  while (Clock::now() < deadline && !finished(*server)) {
    pollfd p{listener.fd.get(), POLLIN, 0};
    // Short waits, so the listener closes soon after the good callback.
    const int ready = ::poll(&p, 1, std::min(remaining_ms(deadline), 50));
    if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
    UniqueFd connection(ready < 0 ? -1 : ::accept4(listener.fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (connection.get() < 0) {
      std::fputs(fmt::format(fmt::runtime(accept_error), shell::errno_text(errno)).c_str(), stderr);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // no busy loop on a lasting fault
      continue;
    }
    if (server->connections.load() >= kMaxConnections) continue;  // dropped: too many at once
    ++server->connections;
    try {
      std::thread(serve_connection, server, std::move(connection)).detach();
    } catch (const std::system_error&) {
      --server->connections;  // the connection closed with the failed start
    }
  }
}

std::expected<std::uint16_t, std::string> spawn_server(Provider provider, OAuthServerOptions options) {
  auto listener = bind_loopback_listener();
  if (!listener) return std::unexpected(std::move(listener.error()));
  const std::uint16_t port = listener->port;
  auto server = std::make_shared<ServerState>(provider, port, std::move(options));
  try {
    std::thread(serve_oauth_callback, std::move(server), std::move(*listener)).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));  // the listener closed with the failed start
  }
  return port;
}

OAuthEmitter app_emitter(const shell::AppHandle& app) {
  return [app](const std::string& event, const shell::Json& payload) { app.emit(event, payload); };
}

CommandResult port_result(std::expected<std::uint16_t, std::string> port) {
  if (!port) return std::unexpected(std::move(port.error()));
  return shell::Json(*port);
}

}  // namespace

std::expected<std::uint16_t, std::string> spawn_google_oauth_server(OAuthServerOptions options) {
  // Without a state any local program could post a forged callback.
  if (!options.expected_state || options.expected_state->empty())
    return std::unexpected(std::string(kGoogleStateRequired));
  return spawn_server(Provider::Google, std::move(options));
}

std::expected<std::uint16_t, std::string> spawn_apple_oauth_server(OAuthServerOptions options) {
  // Without a nonce any local program could end the attempt with a token of its own.
  if (!options.expected_nonce || options.expected_nonce->empty())
    return std::unexpected(std::string(kAppleNonceRequired));
  return spawn_server(Provider::Apple, std::move(options));
}

CommandResult start_google_oauth_server(const shell::AppHandle& app, std::optional<std::string> expected_state) {
  OAuthServerOptions options;
  options.emit = app_emitter(app);
  options.expected_state = std::move(expected_state);
  return port_result(spawn_google_oauth_server(std::move(options)));
}

CommandResult start_apple_oauth_server(const shell::AppHandle& app, std::optional<std::string> expected_nonce) {
  OAuthServerOptions options;
  options.emit = app_emitter(app);
  options.expected_nonce = std::move(expected_nonce);
  return port_result(spawn_apple_oauth_server(std::move(options)));
}

}  // namespace signin
