#include "signin/oauth_servers.hpp"

#include <fmt/format.h>
#include <gio/gio.h>
#include <glib.h>
#include <libsoup/soup.h>
#include <openssl/sha.h>

#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "auth_http/jwt_claims.hpp"
#include "shell/glib_ptr.hpp"
#include "shell/panic.hpp"
#include "shell/text.hpp"

namespace signin {

using commands::CommandResult;

namespace {

// Only this many bytes of a request are judged (head and body together); a
// longer request is refused unread.
constexpr std::size_t kGoogleRequestLimit = 2048;
constexpr std::size_t kAppleRequestLimit = 4096;

// Requests in progress at once; past this many a new connection is closed.
constexpr int kMaxConnections = 64;

// What the servers judge of one request, as libsoup read it.
struct Request {
  std::string method;
  std::string path;
  std::optional<std::string> query;  // as the browser encoded it; nothing without a "?"
  std::vector<std::string> origins;  // every Origin line, in order
  std::string body;
  bool oversized = false;  // past the server's limit: judged as unreadable
};

// A reply: its status, its headers besides the length, and its body.
struct Outcome {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string page;  // text/html when not empty
  // The event of a good callback; emitted (and the server ended) only by the
  // one request that gets there first.
  std::optional<std::pair<std::string_view, shell::Json>> event;
};

Outcome page_outcome(std::string page) { return {200, {}, std::move(page), {}}; }
Outcome status_outcome(unsigned status) { return {status, {}, {}, {}}; }

void emit_quietly(const OAuthEmitter& emit, std::string_view event, const shell::Json& payload) {
  if (!emit) return;
  try {
    emit(std::string(event), payload);
  } catch (const std::exception&) {
    // A failure to emit is ignored: the server's answer to the browser stands.
  }
}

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
  if (request.method != "POST" || request.path != "/callback") return page_outcome(google_oauth_callback_page());

  // Exactly one Origin, and ours: a second one could make two readers disagree.
  const auto& origins = request.origins;
  if (origins.size() != 1 || !is_own_origin(origins.front(), port)) return status_outcome(SOUP_STATUS_FORBIDDEN);
  if (request.oversized) return status_outcome(SOUP_STATUS_BAD_REQUEST);

  const shell::Json body =
      shell::parse_json_bounded(request.body, shell::json_limits::kSignInCallback).value_or(nullptr);
  const auto token = string_member(body, "token");
  const auto state = string_member(body, "state");
  // An empty token is no sign-in: the server keeps waiting for the real one.
  if (!token || token->empty() || !options.expected_state || state != options.expected_state)
    return status_outcome(SOUP_STATUS_BAD_REQUEST);
  // Only an authorization code: the state travels in the browser's address,
  // where another local user can read it, so an ID token posted with it proves
  // nothing. A code is worth nothing without the page's PKCE verifier.
  const auto type = string_member(body, "type");
  if (!type || !type->starts_with("code")) return status_outcome(SOUP_STATUS_BAD_REQUEST);
  return {200,
          {{"Access-Control-Allow-Origin", origins.front()}},
          {},
          std::make_pair(kGoogleCodeEvent, shell::Json(*token))};
}

// ---- Apple -------------------------------------------------------------------------

// The query as the browser encoded it ("+" a blank, "%XY" a byte); a value that
// is no UTF-8 counts as empty. Nothing when the query does not parse.
std::optional<std::map<std::string, std::string>> parse_query(std::string_view query) {
  const std::string text(query);
  GError* error = nullptr;
  shell::GHashTablePtr params(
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
bool is_own_attempt(const std::map<std::string, std::string>& query, const std::string& id_token, std::uint16_t port,
                    const OAuthServerOptions& options) {
  const auto state = query.find("state");
  if (state == query.end() || state->second != fmt::format("port:{}", port)) return false;
  if (!options.expected_nonce || options.expected_nonce->empty()) return false;
  const auto nonce = auth_http::jwt_string_claim(id_token, "nonce");
  return nonce && (*nonce == *options.expected_nonce || *nonce == sha256_hex(*options.expected_nonce));
}

Outcome handle_apple_request(const Request& request, std::uint16_t port, const OAuthServerOptions& options) {
  if (request.method != "GET" || request.path != "/" || !request.query) return status_outcome(SOUP_STATUS_NOT_FOUND);
  const Outcome failure = page_outcome(apple_oauth_result_page(false));
  if (request.oversized) return failure;  // past the read limit
  const auto query = parse_query(*request.query);
  if (!query) return failure;
  auto id_token = query->find("id_token");
  // An empty token is a failed callback: the server keeps listening.
  if (id_token == query->end() || id_token->second.empty()) return failure;
  if (!is_own_attempt(*query, id_token->second, port, options)) return failure;

  shell::Json user = nullptr;
  if (auto u = query->find("user"); u != query->end())
    user = shell::parse_json_bounded(u->second, shell::json_limits::kSignInCallback).value_or(nullptr);
  shell::Json name = shell::Json::object();
  name["firstName"] = user_name(user, "firstName");
  name["lastName"] = user_name(user, "lastName");
  shell::Json payload = shell::Json::object();
  payload["id_token"] = id_token->second;
  payload["user"] = shell::Json{{"name", std::move(name)}};
  return {200, {}, apple_oauth_result_page(true), std::make_pair(kAppleTokenEvent, std::move(payload))};
}

// ---- the server on libsoup ---------------------------------------------------------

enum class Provider { Google, Apple };

// One server: its own main context, run by its own thread, so no request ever
// waits for the app's main loop and silent sockets cost no thread.
struct ServerState {
  Provider provider;
  OAuthServerOptions options;
  std::uint16_t port = 0;
  shell::GMainContextPtr context{g_main_context_new()};
  shell::GMainLoopPtr loop{g_main_loop_new(context.get(), FALSE)};
  shell::GObjectPtr<SoupServer> server;
  bool done = false;  // the one good callback has come
  // Requests in progress; shared with each, as a request may end after the server.
  std::shared_ptr<int> connections = std::make_shared<int>(0);

  std::size_t limit() const { return provider == Provider::Google ? kGoogleRequestLimit : kAppleRequestLimit; }
};

// What the server keeps of one request in progress; it goes with the request.
struct Exchange {
  ServerState* server;
  std::shared_ptr<int> connections;
  bool oversized = false;
  bool cut = false;  // its connection was ended: whatever was read of it counts for nothing
  ~Exchange() { --*connections; }
};

constexpr const char* kExchangeKey = "velmora-oauth-exchange";

Exchange* exchange_of(SoupServerMessage* msg) {
  return static_cast<Exchange*>(g_object_get_data(G_OBJECT(msg), kExchangeKey));
}

// Ends a connection without a reply; libsoup sees its end and lets it go.
// Bytes it had already buffered may still be read, so the request is marked.
void cut(SoupServerMessage* msg) {
  if (Exchange* exchange = exchange_of(msg)) exchange->cut = true;
  if (GSocket* socket = soup_server_message_get_socket(msg)) g_socket_shutdown(socket, TRUE, TRUE, nullptr);
}

void attach(ServerState& server, GSource* source, GSourceFunc callback, gpointer data, GDestroyNotify destroy) {
  g_source_set_callback(source, callback, data, destroy);
  g_source_attach(source, server.context.get());
  g_source_unref(source);
}

// The request's time is up: a request still unread or unanswered loses its connection.
struct Deadline {
  GWeakRef message;
};

gboolean deadline_passed(gpointer data) {
  auto* deadline = static_cast<Deadline*>(data);
  if (auto* msg = static_cast<SoupServerMessage*>(g_weak_ref_get(&deadline->message))) {
    cut(msg);
    g_object_unref(msg);
  }
  return G_SOURCE_REMOVE;
}

void free_deadline(gpointer data) {
  auto* deadline = static_cast<Deadline*>(data);
  g_weak_ref_clear(&deadline->message);
  delete deadline;
}

// The head is in: its size, and the body's, decide whether it is read at all.
void got_headers(SoupServerMessage* msg, gpointer) {
  Exchange* exchange = exchange_of(msg);
  if (!exchange) return;
  SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
  GUri* uri = soup_server_message_get_uri(msg);
  const char* query = g_uri_get_query(uri);
  // "METHOD SP target SP HTTP/1.1 CRLF", each "name: value CRLF", CRLF.
  std::size_t bytes = std::strlen(soup_server_message_get_method(msg)) + std::strlen(g_uri_get_path(uri)) +
                      (query ? std::strlen(query) + 1 : 0) + 12 + 2;
  SoupMessageHeadersIter it;
  const char* name = nullptr;
  const char* value = nullptr;
  soup_message_headers_iter_init(&it, headers);
  while (soup_message_headers_iter_next(&it, &name, &value)) bytes += std::strlen(name) + std::strlen(value) + 4;
  const std::size_t limit = exchange->server->limit();
  const SoupEncoding encoding = soup_message_headers_get_encoding(headers);
  exchange->oversized = bytes > limit ||
                        (encoding == SOUP_ENCODING_CONTENT_LENGTH &&
                         soup_message_headers_get_content_length(headers) > static_cast<goffset>(limit - bytes)) ||
                        encoding == SOUP_ENCODING_CHUNKED || encoding == SOUP_ENCODING_EOF;
  // A body past the limit is read and dropped, never kept.
  if (exchange->oversized) soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
}

void request_started(SoupServer*, SoupServerMessage* msg, gpointer data) {
  auto* server = static_cast<ServerState*>(data);
  ++*server->connections;
  g_object_set_data_full(G_OBJECT(msg), kExchangeKey, new Exchange{server, server->connections},
                         [](gpointer e) { delete static_cast<Exchange*>(e); });
  GSocket* socket = soup_server_message_get_socket(msg);
  // Too many at once, or the server is ending: closed unanswered.
  if (!socket || server->done || *server->connections > kMaxConnections) {
    cut(msg);
    return;
  }
  g_signal_connect(msg, "got-headers", G_CALLBACK(got_headers), nullptr);
  auto* deadline = new Deadline{};
  g_weak_ref_init(&deadline->message, msg);
  attach(*server, g_timeout_source_new(static_cast<guint>(server->options.receive_timeout.count())), deadline_passed,
         deadline, free_deadline);
}

Request request_of(SoupServerMessage* msg, const Exchange& exchange) {
  Request request;
  request.method = soup_server_message_get_method(msg);
  GUri* uri = soup_server_message_get_uri(msg);
  request.path = g_uri_get_path(uri);
  if (const char* query = g_uri_get_query(uri)) request.query = query;
  soup_message_headers_foreach(
      soup_server_message_get_request_headers(msg),
      [](const char* name, const char* value, gpointer origins) {
        if (g_ascii_strcasecmp(name, "Origin") == 0) static_cast<std::vector<std::string>*>(origins)->push_back(value);
      },
      &request.origins);
  request.oversized = exchange.oversized;
  if (!request.oversized) {
    GBytes* body = soup_message_body_flatten(soup_server_message_get_request_body(msg));
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(body, &size));
    request.body = shell::valid_utf8(std::string_view(data ? data : "", size));
    g_bytes_unref(body);
  }
  return request;
}

void send_outcome(SoupServerMessage* msg, const Outcome& outcome) {
  soup_server_message_set_status(msg, outcome.status, nullptr);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  // One request per connection: nothing is kept open for a next one.
  soup_message_headers_replace(headers, "Connection", "close");
  for (const auto& [name, value] : outcome.headers) soup_message_headers_replace(headers, name.c_str(), value.c_str());
  if (!outcome.page.empty())
    soup_server_message_set_response(msg, "text/html", SOUP_MEMORY_COPY, outcome.page.data(), outcome.page.size());
}

void handle(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
  auto* server = static_cast<ServerState*>(data);
  Exchange* exchange = exchange_of(msg);
  if (!exchange || exchange->cut || server->done) {
    cut(msg);  // already cut, or the server has ended (a second callback after the first)
    return;
  }
  const Request request = request_of(msg, *exchange);
  Outcome outcome = server->provider == Provider::Google ? handle_google_request(request, server->port, server->options)
                                                         : handle_apple_request(request, server->port, server->options);
  if (outcome.event) {
    server->done = true;
    emit_quietly(server->options.emit, outcome.event->first, outcome.event->second);
    // The listener goes once the browser has the reply.
    g_signal_connect(msg, "finished", G_CALLBACK(+[](SoupServerMessage*, gpointer loop) {
                       g_main_loop_quit(static_cast<GMainLoop*>(loop));
                     }),
                     server->loop.get());
  }
  send_outcome(msg, outcome);
}

void serve_oauth_callback(std::shared_ptr<ServerState> server) {
  shell::begin_host_thread("oauth-server");
  g_main_context_push_thread_default(server->context.get());
  // A server that got no good callback within its lifetime closes its port.
  attach(
      *server, g_timeout_source_new(static_cast<guint>(server->options.lifetime.count())),
      [](gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      server->loop.get(), nullptr);
  g_main_loop_run(server->loop.get());
  soup_server_disconnect(server->server.get());
  server->server.reset();  // connections still open close with it
  while (g_main_context_iteration(server->context.get(), FALSE)) {
  }
  g_main_context_pop_thread_default(server->context.get());
}

// 127.0.0.1 on a port the system picks, with room in the queue for a crowd
// of connections, so they are taken in the order they came.
std::expected<std::uint16_t, std::string> listen_on_loopback(ServerState& server) {
  GError* error = nullptr;
  auto failed = [&error]() {
    std::string text = error ? error->message : "cannot listen";
    g_clear_error(&error);
    return std::unexpected(std::move(text));
  };
  shell::GObjectPtr<GSocket> socket(
      g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &error));
  if (!socket) return failed();
  shell::GObjectPtr<GInetAddress> loopback(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
  shell::GObjectPtr<GSocketAddress> address(g_inet_socket_address_new(loopback.get(), 0));
  g_socket_set_listen_backlog(socket.get(), 128);
  if (!g_socket_bind(socket.get(), address.get(), FALSE, &error) || !g_socket_listen(socket.get(), &error) ||
      !soup_server_listen_socket(server.server.get(), socket.get(), static_cast<SoupServerListenOptions>(0), &error))
    return failed();
  shell::GObjectPtr<GSocketAddress> bound(g_socket_get_local_address(socket.get(), &error));
  if (!bound) return failed();
  return static_cast<std::uint16_t>(g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound.get())));
}

std::expected<std::uint16_t, std::string> spawn_server(Provider provider, OAuthServerOptions options) {
  auto server = std::make_shared<ServerState>(provider, std::move(options));
  // Listener and handlers belong to the server's own context from the start.
  g_main_context_push_thread_default(server->context.get());
  server->server.reset(SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, nullptr)));
  soup_server_add_handler(server->server.get(), nullptr, handle, server.get(), nullptr);
  g_signal_connect(server->server.get(), "request-started", G_CALLBACK(request_started), server.get());
  auto bound = listen_on_loopback(*server);
  g_main_context_pop_thread_default(server->context.get());
  if (!bound) return std::unexpected(std::move(bound.error()));
  server->port = *bound;
  const std::uint16_t port = server->port;
  try {
    std::thread(serve_oauth_callback, std::move(server)).detach();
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
