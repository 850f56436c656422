// The loopback sign-in servers, driven over real sockets on 127.0.0.1.
#include "signin/oauth_servers.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mobile/apple_signin.hpp"
#include "shell/base64.hpp"

namespace {

using namespace std::chrono_literals;
using shell::Json;

struct Event {
  std::string name;
  Json payload;
};

// Collects what a server emits; the server thread writes, the test reads.
class Recorder {
 public:
  // The returned function holds a plain pointer to this Recorder, which must therefore outlive
  // every call of it. The mutex member rules out copying and moving, so the address stays fixed.
  signin::OAuthEmitter emitter() {
    return [this](const std::string& name, const Json& payload) {
      std::lock_guard lock(mutex_);
      events_.push_back({name, payload});
    };
  }
  // Hands out a copy made under the lock, so a test can index it while the server thread may still
  // append.
  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<Event> events_;
};

int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port and address go into the structure in network byte order.
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends each piece (pausing between them) and reads until the server closes.
std::string talk(std::uint16_t port, const std::vector<std::string>& pieces) {
  const int fd = connect_to(port);
  // A marker of its own keeps a failed connection apart from one that was accepted and then closed
  // without a reply, which yields "".
  if (fd < 0) return "<refused>";
  // MSG_NOSIGNAL matters when the server has already closed: the send then fails quietly instead
  // of raising SIGPIPE and ending the test process. Send results are ignored because the reply
  // shows what happened.
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // The gap makes the pieces arrive in separate reads, yet stays well under the 500 ms receive
    // timeout the test servers are given.
    if (i > 0) std::this_thread::sleep_for(150ms);
    ::send(fd, pieces[i].data(), pieces[i].size(), MSG_NOSIGNAL);
  }
  std::string reply;
  char buffer[4096];
  while (true) {
    pollfd p{fd, POLLIN, 0};
    // The 5 s limit applies to each wait, not to the whole reply; when it passes, whatever has
    // arrived so far is returned.
    if (::poll(&p, 1, 5000) <= 0) break;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // 0 is an orderly close and -1 an error such as a reset; both end the reply but keep the bytes
    // already read.
    if (n <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return reply;
}

std::string talk(std::uint16_t port, const std::string& request) {
  // The vector type is spelled out so that the call picks the overload for pieces and not this one
  // again.
  return talk(port, std::vector<std::string>{request});
}

// The listener goes a moment after the last reply; give it that moment.
bool port_refuses(std::uint16_t port) {
  // Up to 50 tries 20 ms apart, so about one second before the port counts as still open.
  for (int i = 0; i < 50; ++i) {
    const int fd = connect_to(port);
    if (fd < 0) return true;
    ::close(fd);
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// A reply reduced to what the servers decide: the status line, the type, the
// access-control header and the body (the library adds its Date, Connection
// and lengths). "" for no reply at all.
std::string gist(const std::string& raw) {
  // Text without a complete head comes back unchanged, so "" and "<refused>" can never equal the
  // gist of a real reply.
  const std::size_t head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos) return raw;
  std::string out = raw.substr(0, raw.find("\r\n")) + "\n";
  // Walks the header lines. The last one ends at head_end itself, so the step past its line end
  // leaves the loop; with no headers at all the start already lies beyond head_end.
  for (std::size_t at = raw.find("\r\n") + 2; at < head_end;) {
    const std::size_t end = raw.find("\r\n", at);
    std::string line = raw.substr(at, end - at);
    std::string name = line.substr(0, line.find(':'));
    // Header names are compared without regard to case, while the value stays as it was sent. The
    // cast is needed because std::tolower is undefined for negative values.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "content-type" || name == "access-control-allow-origin") out += name + line.substr(name.size()) + "\n";
    at = end + 2;
  }
  // For page_reply("x") the result is "HTTP/1.1 200 OK\ncontent-type: text/html\n\nx". Kept
  // headers stay in the order received, so two replies match only if that order does too.
  return out + "\n" + raw.substr(head_end + 4);
}

// The expected reply for a served page. It names no access-control header, so comparing gists also
// proves that the server sent none.
std::string page_reply(const std::string& page) {
  return fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\nContent-Type: text/html\r\n\r\n{}", page.size(), page);
}

// Builds the post the callback page would make. `origin_line` is inserted as it is: a whole header
// line with its CRLF, several of them, or nothing.
std::string google_post(std::uint16_t port, const std::string& body, const std::string& origin_line) {
  return fmt::format(
      "POST /callback HTTP/1.1\r\nHost: localhost:{}\r\n{}Content-Type: text/plain;charset=UTF-8\r\n"
      "Content-Length: {}\r\n\r\n{}",
      port, origin_line, body.size(), body);
}

// Ends in CRLF, so it fits google_post directly and can be joined with a further Origin line.
std::string own_origin(std::uint16_t port) { return fmt::format("Origin: http://localhost:{}\r\n", port); }

// Starts a server on construction and keeps what it emits. The recorder is declared first because
// the constructor takes its emitter; the port stays 0 if the start failed.
struct GoogleServer {
  Recorder recorder;
  std::uint16_t port = 0;
  // Tests that do not care about the state post "s0" to match this default. The minute of lifetime
  // keeps the server from expiring under an ordinary test.
  explicit GoogleServer(std::optional<std::string> state = "s0",
                        std::chrono::milliseconds lifetime = std::chrono::minutes(1)) {
    signin::OAuthServerOptions options;
    options.emit = recorder.emitter();
    options.expected_state = std::move(state);
    options.lifetime = lifetime;
    // Short, so that tests with unfinished requests do not wait long; the 400 ms bound on silent
    // connections is chosen below it.
    options.receive_timeout = 500ms;
    auto bound = signin::spawn_google_oauth_server(std::move(options));
    // EXPECT and not ASSERT, because a fatal gtest assertion returns from its function and cannot
    // be used in a constructor.
    EXPECT_TRUE(bound.has_value());
    if (bound) port = *bound;
  }
};

// The nonce an AppleServer expects. A token may carry it as this text or as the hex SHA-256 of
// this text.
constexpr const char* kNonce = "0123456789abcdef0123456789abcdef";

// The parts of a token are Base64 in the URL alphabet without padding, so they need no
// percent-coding in a query and contain no '='.
std::string base64url(std::string_view text) { return shell::base64_encode(text, shell::Base64::url_unpadded); }

// An unsigned ID token with these claims; `tail` stands for the signature.
std::string id_token(const Json& claims, std::string_view tail = "c2ln") {
  // Header, claims and tail joined by dots. The tail is appended as given and not encoded, so a
  // test can put any text there.
  return base64url(R"({"alg":"RS256"})") + "." + base64url(claims.dump()) + "." + std::string(tail);
}

// Carries the right nonce, so a test can vary the tail alone. A tail inside a request must already
// be percent-coded: "a%2Bb" is sent where "a+b" is expected back.
std::string nonce_token(std::string_view tail = "c2ln") { return id_token(Json{{"nonce", kNonce}}, tail); }

// The counterpart of GoogleServer: it sets the nonce instead of the state and leaves the lifetime
// at the default of the options.
struct AppleServer {
  Recorder recorder;
  std::uint16_t port = 0;
  AppleServer() {
    signin::OAuthServerOptions options;
    options.emit = recorder.emitter();
    options.receive_timeout = 500ms;
    options.expected_nonce = kNonce;
    auto bound = signin::spawn_apple_oauth_server(std::move(options));
    EXPECT_TRUE(bound.has_value());
    if (bound) port = *bound;
  }
  // The back end's redirect for this server's attempt, with the rest of the query.
  std::string redirect(const std::string& rest) const {
    // %3A is a colon, so for port 50000 the server reads the state "port:50000". The state ties a
    // redirect to the server listening on that port.
    return fmt::format("GET /?state=port%3A{}&{} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", port, rest);
  }
};

// ---- Google ------------------------------------------------------------------------

TEST(GoogleOAuthServer, StartsOnlyWithTheSignInState) {
  // Missing and empty must be refused alike: an empty expected state would otherwise be matched by
  // a callback with an empty one.
  for (std::optional<std::string> state : {std::optional<std::string>(), std::optional<std::string>("")}) {
    signin::OAuthServerOptions options;
    options.expected_state = state;
    auto bound = signin::spawn_google_oauth_server(std::move(options));
    // Fatal, because error() below may be read only when there is no value.
    ASSERT_FALSE(bound);
    EXPECT_EQ(bound.error(), signin::kGoogleStateRequired);
  }
}

TEST(GoogleOAuthServer, AnswersEveryOrdinaryRequestWithTheCallbackPage) {
  GoogleServer server;
  const std::string page = signin::google_oauth_callback_page();
  ASSERT_TRUE(page.starts_with("\n<!DOCTYPE html>"));
  // This body would be accepted at the exact path, so the post to /callbackXYZ is told apart by
  // its path alone.
  const std::string body = R"({"token":"t","type":"code","state":"s0"})";
  for (const std::string& request : std::vector<std::string>{
           "GET /?code=4%2F0abc&scope=email HTTP/1.1\r\nHost: localhost\r\n\r\n",
           "GET /favicon.ico HTTP/1.1\r\nHost: localhost\r\n\r\n",
           "OPTIONS /callback HTTP/1.1\r\nHost: localhost\r\nOrigin: http://evil.example\r\n\r\n",
           // Only the exact path is the callback.
           fmt::format("POST /callbackXYZ HTTP/1.1\r\nHost: localhost\r\n{}Content-Length: {}\r\n\r\n{}",
                       own_origin(server.port), body.size(), body),
           fmt::format("GET /callback HTTP/1.1\r\nHost: localhost\r\n{}\r\n", own_origin(server.port))}) {
    SCOPED_TRACE(request);
    EXPECT_EQ(gist(talk(server.port, request)), gist(page_reply(page)));  // no access-control header on any of them
  }
  // The last two requests above carry the server's own origin and still emit nothing: both path
  // and method have to match.
  EXPECT_TRUE(server.recorder.events().empty());
  // Page requests never end the server.
  EXPECT_EQ(gist(talk(server.port, "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n")), gist(page_reply(page)));
}

TEST(GoogleOAuthServer, CallbackPageCarriesItsPanelsAndScript) {
  const std::string page = signin::google_oauth_callback_page();
  // Fixed text, element ids and icon paths. The browser test looks for the same panels and error
  // text, so a change to the page may need both tests changed.
  for (const char* piece :
       {"<title>Velmora Authentication</title>", "<html lang=\"en\">", "id=\"loading\"", "Authenticating...",
        "Please wait while we log you in.", "id=\"success\" class=\"hidden\"", "Login Successful",
        "id=\"error\" class=\"hidden\"", "id=\"error-msg\">Something went wrong.", "@keyframes spin",
        "Error sending token to app.", "No token or code found in URL.", "d=\"M5 13l4 4L19 7\"",
        "d=\"M6 18L18 6M6 6l12 12\"", "viewBox=\"0 0 512 512\""}) {
    EXPECT_NE(page.find(piece), std::string::npos) << piece;
  }
}

TEST(GoogleOAuthServer, GoodCallbackEmitsTheCodeAnswersAndCloses) {
  struct Case {
    const char* name;
    std::string body;
    std::string_view event;
  };
  const Case cases[] = {
      {"code", R"({"token":"4/0Abc-def","type":"code","state":"s1"})", "google-oauth-code"},
      // The body is JSON: an escaped quote belongs to the token.
      {"escaped quote", R"({"type":"code","token":"a\"b\u00e9","state":"s1"})", "google-oauth-code"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case, since an accepted callback ends the one that took it.
    GoogleServer server("s1");
    const std::string reply = talk(server.port, google_post(server.port, c.body, own_origin(server.port)));
    // The accepted reply has an empty body and repeats the page's own origin, which lets a browser
    // hand the result to the page's script.
    EXPECT_EQ(
        gist(reply),
        gist(fmt::format("HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: http://localhost:{}\r\n\r\n", server.port)));
    // Read straight after the reply, which works only if the server emits before it closes the
    // connection.
    const auto events = server.recorder.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, c.event);
    // Compared with the parsed token: the second body yields the text a"bé, with its escapes
    // resolved, not the characters between the first two quotes.
    EXPECT_EQ(events[0].payload, Json::parse(c.body)["token"]);
    EXPECT_TRUE(port_refuses(server.port));
  }
}

TEST(GoogleOAuthServer, RefusesForgedOrBrokenCallbacksAndKeepsWaiting) {
  // `reply` is the status line alone; the check below adds an empty body.
  struct Case {
    const char* name;
    std::string body;
    std::string origin;  // the whole header line, or nothing
    std::string_view reply;
  };
  // One server takes all the cases in turn, so each refusal also shows that the one before it did
  // not end the server.
  GoogleServer server("state-123");
  const std::uint16_t port = server.port;
  // The cases about origins all send this body, so nothing but the Origin header can be the reason
  // for their 403. The cases about the body send the right origin in turn and expect 400.
  const std::string good = R"({"token":"c0de","type":"code","state":"state-123"})";
  const Case cases[] = {
      {"another origin", good, "Origin: http://evil.example\r\n", "HTTP/1.1 403 Forbidden"},
      {"another port", good, fmt::format("Origin: http://localhost:{}\r\n", port + 1), "HTTP/1.1 403 Forbidden"},
      {"no origin", good, "", "HTTP/1.1 403 Forbidden"},
      {"null origin", good, "Origin: null\r\n", "HTTP/1.1 403 Forbidden"},
      {"wrong state", R"({"token":"c0de","type":"code","state":"state-999"})", own_origin(port),
       "HTTP/1.1 400 Bad Request"},
      {"no state", R"({"token":"c0de","type":"code"})", own_origin(port), "HTTP/1.1 400 Bad Request"},
      {"no token", R"({"type":"code","state":"state-123"})", own_origin(port), "HTTP/1.1 400 Bad Request"},
      {"empty token", R"({"token":"","type":"code","state":"state-123"})", own_origin(port),
       "HTTP/1.1 400 Bad Request"},
      {"token not a string", R"({"token":7,"type":"code","state":"state-123"})", own_origin(port),
       "HTTP/1.1 400 Bad Request"},
      {"two origins", good, own_origin(port) + "Origin: http://evil.example\r\n", "HTTP/1.1 403 Forbidden"},
      {"two equal origins", good, own_origin(port) + own_origin(port), "HTTP/1.1 403 Forbidden"},
      {"unclosed token", R"({"state":"state-123","type":"code","token":"c0de)", own_origin(port),
       "HTTP/1.1 400 Bad Request"},
      // Another local user reads the state on the browser's command line and
      // posts an ID token of their own: no code, no sign-in.
      {"an ID token with the state", R"({"token":"eyJ.a.b","type":"id_token","state":"state-123"})", own_origin(port),
       "HTTP/1.1 400 Bad Request"},
      {"a token of another type", R"({"token":"eyJ.a.b","type":"token","state":"state-123"})", own_origin(port),
       "HTTP/1.1 400 Bad Request"},
      {"a token without a type", R"({"token":"eyJ.a.b","state":"state-123"})", own_origin(port),
       "HTTP/1.1 400 Bad Request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string reply = talk(port, google_post(port, c.body, c.origin));
    // The gist on the right has no access-control header, so a refusal that granted one to any
    // origin would fail here.
    EXPECT_EQ(gist(reply), gist(std::string(c.reply) + "\r\nContent-Length: 0\r\n\r\n"));
  }
  EXPECT_TRUE(server.recorder.events().empty());

  // Still listening: the real callback, from the address form of the origin, goes through.
  const std::string reply = talk(port, google_post(port, good, fmt::format("Origin: http://127.0.0.1:{}\r\n", port)));
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n"));
  const auto events = server.recorder.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "google-oauth-code");
  // "c0de" was also the token in several refused posts, so the single event shows that none of
  // those was emitted late.
  EXPECT_EQ(events[0].payload, Json("c0de"));
}

TEST(GoogleOAuthServer, ReadsABodyThatArrivesAfterTheHead) {
  GoogleServer server;
  const std::string request =
      google_post(server.port, R"({"token":"late","type":"code","state":"s0"})", own_origin(server.port));
  // The 4 takes the blank line into the first piece, so the head is complete and announces a body
  // that comes 150 ms later.
  const std::size_t head_end = request.find("\r\n\r\n") + 4;
  talk(server.port, std::vector<std::string>{request.substr(0, head_end), request.substr(head_end)});
  const auto events = server.recorder.events();
  ASSERT_EQ(events.size(), 1u);
  // A server that judged the request on its head alone would have found no token and emitted
  // nothing.
  EXPECT_EQ(events[0].payload, Json("late"));
}

TEST(GoogleOAuthServer, SilentConnectionsDoNotHoldTheCallbackBack) {
  GoogleServer server;
  // Speculative connections of a browser, or a local program's, that never speak.
  std::vector<int> idle;
  for (int i = 0; i < 6; ++i) idle.push_back(connect_to(server.port));
  for (int fd : idle) ASSERT_GE(fd, 0);
  // Gives the server time to accept the silent connections before the real one arrives behind
  // them.
  std::this_thread::sleep_for(50ms);
  const auto started = std::chrono::steady_clock::now();
  const std::string reply = talk(
      server.port, google_post(server.port, R"({"token":"t","type":"code","state":"s0"})", own_origin(server.port)));
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
  // One silent connection takes up to 500 ms to time out, so even a single wait for one would
  // break the 400 ms bound.
  EXPECT_LT(took, 400ms);  // at once, not after the idle ones time out
  EXPECT_EQ(server.recorder.events().size(), 1u);
  EXPECT_TRUE(port_refuses(server.port));
  // The ended server keeps none of them open.
  for (int fd : idle) {
    pollfd p{fd, POLLIN, 0};
    // A close by the peer makes the socket readable, so poll returns 1; a connection left open
    // would run into the 5 s limit and give 0.
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    char byte;
    // 0 is an orderly close and -1 a reset. Either will do, but a byte of data would mean that a
    // silent connection was answered.
    EXPECT_LE(::recv(fd, &byte, 1, 0), 0);
    ::close(fd);
  }
}

// Requests a local program could send that never form a callback: none signs
// in, none keeps the server from the real callback afterwards.
// Descriptors this process holds open.
std::size_t open_descriptors() {
  // The listing itself holds a descriptor, which is counted each time, so only the difference
  // between two counts means anything. It reads /proc and so needs Linux.
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

// One server through the malformed requests, then the real callback, until it has ended.
void run_malformed_requests() {
  // A null status expects no bytes at all, not an empty page.
  struct Case {
    const char* name;
    std::string bytes;
    const char* status;  // null: the connection ends unanswered
  };
  GoogleServer server;
  const std::uint16_t port = server.port;
  const std::string good = R"({"token":"t","type":"code","state":"s0"})";
  const std::string origin = own_origin(port);
  // Stops before the blank line, so a case can add headers of its own or leave the head open.
  const std::string head = fmt::format("POST /callback HTTP/1.1\r\nHost: localhost:{}\r\n{}", port, origin);
  // The bytes that are not HTTP include a NUL, so their length of 9 is given explicitly. In the
  // oversized case the padding is blanks, which are allowed after a JSON value: the body is still
  // good JSON of the announced length and only its size is wrong. The chunk size is written in
  // hex, as chunked coding requires.
  const Case cases[] = {
      {"no Host", fmt::format("POST /callback HTTP/1.1\r\n{}Content-Length: {}\r\n\r\n{}", origin, good.size(), good),
       "400"},
      {"not HTTP", std::string("\x16\x03\x01\x02\x00\r\n\r\n", 9), "400"},
      {"a head that never ends", head, nullptr},
      {"a body that never comes", head + "Content-Length: 40\r\n\r\n", nullptr},
      // The good callback padded past the 2048 bytes a request may take.
      {"past the size limit",
       head + fmt::format("Content-Length: {}\r\n\r\n{}", good.size() + 3000, good) + std::string(3000, ' '), "400"},
      {"a chunked body",
       head + fmt::format("Transfer-Encoding: chunked\r\n\r\n{:x}\r\n{}\r\n0\r\n\r\n", good.size(), good), "400"},
      {"an unknown coding", head + "Transfer-Encoding: gzip\r\n\r\n", "501"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The two unfinished requests each run until the server gives up on them, after the 500 ms
    // receive timeout, which is well inside talk's 5 s wait.
    const std::string reply = talk(port, c.bytes);
    // Either HTTP version is accepted in the status line, since some of these requests never name
    // one that can be read.
    if (c.status)
      EXPECT_TRUE(reply.starts_with(std::string("HTTP/1.1 ") + c.status) ||
                  reply.starts_with(std::string("HTTP/1.0 ") + c.status))
          << reply;
    else
      EXPECT_EQ(reply, "");
  }
  EXPECT_TRUE(server.recorder.events().empty());
  // Sent last because it ends the server; before that it shows that no malformed request stopped
  // the server from listening.
  EXPECT_TRUE(talk(port, google_post(port, good, origin)).starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_EQ(server.recorder.events().size(), 1u);
  // Waits until the listener has gone, so that a caller counting descriptors starts from an ended
  // server.
  EXPECT_TRUE(port_refuses(port));
}

TEST(GoogleOAuthServer, RefusesMalformedSlowAndOversizedRequests) {
  // Descriptors that the process opens once and then keeps are already open after this first run,
  // so they are part of the count taken next.
  run_malformed_requests();
  // A second server the same way holds no descriptor more once it has ended:
  // every connection it cut or answered, its listener and its loop are closed.
  const std::size_t descriptors = open_descriptors();
  run_malformed_requests();
  // The port can refuse before the last descriptor is closed, so the count gets up to 5 s to come
  // down.
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (open_descriptors() > descriptors && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  EXPECT_EQ(open_descriptors(), descriptors);
}

// More connections at once than a sign-in needs: past 64 they are closed
// unanswered, and once the crowd goes the callback is served.
TEST(GoogleOAuthServer, ClosesConnectionsPastItsLimit) {
  GoogleServer server;
  std::vector<int> idle;
  // These fill the limit exactly, which makes the callback below the 65th connection.
  for (int i = 0; i < 64; ++i) idle.push_back(connect_to(server.port));
  const std::string good =
      google_post(server.port, R"({"token":"t","type":"code","state":"s0"})", own_origin(server.port));
  // "" and not "<refused>": the connection is accepted and then closed without an answer.
  EXPECT_EQ(talk(server.port, good), "");
  EXPECT_TRUE(server.recorder.events().empty());
  for (int fd : idle) ::close(fd);
  // The server sees the crowd go a moment later: until then a try is cut at once.
  std::string reply;
  // Trying again cannot emit twice: a cut connection emits nothing, and the first answer ends both
  // the loop and the server. "<refused>" would end the loop as well and then fail the check below.
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (reply.empty() && std::chrono::steady_clock::now() < until) reply = talk(server.port, good);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
  EXPECT_EQ(server.recorder.events().size(), 1u);
}

TEST(GoogleOAuthServer, StopsAfterItsLifetimeWithoutACallback) {
  // The page request has to be answered within these 300 ms.
  GoogleServer server("s0", 300ms);
  EXPECT_TRUE(talk(server.port, "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n").starts_with("HTTP/1.1 200 OK"));
  // Twice the lifetime. Had the page request started the period again, the server would still be
  // past its end.
  std::this_thread::sleep_for(600ms);
  EXPECT_TRUE(port_refuses(server.port));
}

// Loads `url` in headless Chromium, lets its scripts run, and returns the DOM.
std::optional<std::string> browse(const std::string& url) {
  // A writable array, because mkdtemp replaces the X characters in place with the name it chose.
  char profile[] = "/tmp/velmora-oauth-browser-XXXXXX";
  if (::mkdtemp(profile) == nullptr) return std::nullopt;
  const std::string dom_file = std::string(profile) + "/dom.html";
  // The quotes keep the shell from reading & in the URL as a command separator, so the URL must
  // not contain a single quote. The virtual time budget lets the page's script and its post finish
  // before the DOM is printed, and `timeout` ends a browser that hangs after 60 s.
  const std::string command = fmt::format(
      "timeout 60 /usr/bin/chromium --headless=new --no-sandbox --disable-gpu --no-first-run "
      "--user-data-dir={0} --virtual-time-budget=5000 --dump-dom '{1}' >{2} 2>/dev/null",
      profile, url, dom_file);
  const int status = std::system(command.c_str());
  std::string dom;
  // If the file cannot be opened the text stays empty; the command's status then decides what is
  // returned.
  if (FILE* f = std::fopen(dom_file.c_str(), "rb")) {
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) dom.append(buffer, n);
    std::fclose(f);
  }
  // The DOM has been read by now, and removing the profile before the status check clears it away
  // after a failed run too.
  std::filesystem::remove_all(profile);
  // Any failure, including the one `timeout` reports when it had to stop the browser, gives
  // nullopt and not a partial DOM.
  if (status != 0) return std::nullopt;
  return dom;
}

// The page's own script, run by a real browser: the code comes back through
// the post from the page's origin; a post the server refuses shows the error.
TEST(GoogleOAuthServer, BrowserPageHandsTheCodeBack) {
  // Skips where the browser is missing; the path is the same one that browse runs.
  if (::access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "chromium is not installed";
  GoogleServer server("st-42");

  // The page loads even with a wrong state, because the state is judged only when its script posts
  // the code. This run comes first, as a refused post leaves the server listening for the next
  // one.
  const auto refused = browse(fmt::format("http://localhost:{}/?code=4%2F0Abc&state=st-41", server.port));
  ASSERT_TRUE(refused.has_value());
  EXPECT_NE(refused->find("Error sending token to app."), std::string::npos);
  // The success panel must still be hidden, or the page would show both outcomes.
  EXPECT_NE(refused->find("<div id=\"success\" class=\"hidden\">"), std::string::npos);
  EXPECT_TRUE(server.recorder.events().empty());

  const auto accepted = browse(fmt::format("http://localhost:{}/?code=4%2F0Abc&state=st-42&scope=email", server.port));
  ASSERT_TRUE(accepted.has_value());
  EXPECT_NE(accepted->find("<div id=\"error\" class=\"hidden\">"), std::string::npos);
  // The script removes the only class name, which leaves an empty class attribute in the dumped
  // DOM.
  EXPECT_NE(accepted->find("<div id=\"success\" class=\"\">"), std::string::npos);
  const auto events = server.recorder.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "google-oauth-code");
  // The URL carried 4%2F0Abc, so the script decoded the code before it posted it.
  EXPECT_EQ(events[0].payload, Json("4/0Abc"));
  EXPECT_TRUE(port_refuses(server.port));
}

// ---- Apple -------------------------------------------------------------------------

std::string apple_get(const std::string& query) { return "GET /?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

TEST(AppleOAuthServer, TokenRedirectEmitsThePayloadAnswersAndCloses) {
  AppleServer server;
  // The percent-coded form of a JSON object whose "name" holds a first and a last name.
  const std::string user = "%7B%22name%22%3A%7B%22firstName%22%3A%22Ann%22%2C%22lastName%22%3A%22Lee%22%7D%7D";
  // The tail goes out as a%2Bb and must come back as a+b; a '+' sent bare would be decoded to a
  // blank.
  const std::string reply = talk(server.port, server.redirect("id_token=" + nonce_token("a%2Bb") + "&user=" + user));
  EXPECT_EQ(gist(reply), gist(page_reply(signin::apple_oauth_result_page(true))));
  const auto events = server.recorder.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "apple-oauth-token");
  // Compares the whole serialised payload, so an additional field would fail the test as well. The
  // doubled braces are fmt's way of writing a single one.
  EXPECT_EQ(events[0].payload.dump(),
            fmt::format(R"({{"id_token":"{}","user":{{"name":{{"firstName":"Ann","lastName":"Lee"}}}}}})",
                        nonce_token("a+b")));
  EXPECT_TRUE(port_refuses(server.port));
}

TEST(AppleOAuthServer, StartsOnlyWithTheNonceOfTheSignIn) {
  // An empty nonce is refused like a missing one, since it would tie the token to no particular
  // sign-in.
  for (const std::optional<std::string>& nonce : {std::optional<std::string>(), std::optional<std::string>("")}) {
    signin::OAuthServerOptions options;
    options.expected_nonce = nonce;
    auto bound = signin::spawn_apple_oauth_server(std::move(options));
    ASSERT_FALSE(bound.has_value());
    // The start fails before there is a port, and the error is the fixed text that callers can
    // compare with.
    EXPECT_EQ(bound.error(), signin::kAppleNonceRequired);
  }
}

// What a local program could send: none of it signs in, and the server still
// takes the real redirect afterwards.
TEST(AppleOAuthServer, RefusesRedirectsOfAnotherAttemptAndKeepsListening) {
  AppleServer server;
  // The failure page also comes with status 200, so only the page itself tells success from
  // failure.
  const std::string failure = page_reply(signin::apple_oauth_result_page(false));
  const std::string good = nonce_token();
  // 64 hex digits, the same shape as the digest accepted in the SHA-256 test, so the form alone
  // must not be enough.
  const std::string hashed =
      id_token(Json{{"nonce", "9f6e8b8ae7d0c5ad9e5c3e0a0f41bd6fdbe7d7b1f2dbd44ad2e1e60ae8c8e8d6"}});
  // The right form of state with the neighbouring port, as a second server's attempt might carry.
  const std::string other_port = fmt::format("port%3A{}", server.port + 1);
  // The first three requests carry a good token and fail on the state; the others have the right
  // state and fail on the token. Each request thus has one reason to be refused.
  for (const std::string& request : std::vector<std::string>{
           apple_get("id_token=" + good),                                      // no state
           apple_get("state=" + other_port + "&id_token=" + good),             // another server's state
           apple_get("state=mobile%3Aabc&id_token=" + good),                   // the mobile flow's state
           server.redirect("id_token=" + id_token(Json{{"nonce", "f00"}})),    // another nonce
           server.redirect("id_token=" + id_token(Json{{"nonce", 7}})),        // a nonce that is no text
           server.redirect("id_token=" + id_token(Json{{"email", "a@b.c"}})),  // no nonce
           server.redirect("id_token=" + hashed),                              // a hash of something else
           server.redirect("id_token=not-a-token"),                            // no token at all
       }) {
    // Shortened because the tokens are long; the start is enough to tell the cases apart.
    SCOPED_TRACE(request.substr(0, 60));
    EXPECT_EQ(gist(talk(server.port, request)), gist(failure));
  }
  EXPECT_TRUE(server.recorder.events().empty());
  // The same token as in the first three requests, now with this server's state: only the state
  // had kept it out.
  EXPECT_EQ(gist(talk(server.port, server.redirect("id_token=" + good))),
            gist(page_reply(signin::apple_oauth_result_page(true))));
  EXPECT_EQ(server.recorder.events().size(), 1u);
}

TEST(AppleOAuthServer, TakesTheSha256OfTheNonceAsApplesOtherForm) {
  AppleServer server;
  unsigned char digest[32];
  // Hashes the 32 characters of the nonce as text, not the 16 bytes they would spell as hex.
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(kNonce), std::strlen(kNonce));
  std::string hex;
  // Two lowercase digits for each byte, with a leading zero where needed, so the 32 bytes always
  // give 64 characters.
  for (unsigned char b : digest) hex += fmt::format("{:02x}", b);
  EXPECT_EQ(gist(talk(server.port, server.redirect("id_token=" + id_token(Json{{"nonce", hex}})))),
            gist(page_reply(signin::apple_oauth_result_page(true))));
  EXPECT_EQ(server.recorder.events().size(), 1u);
}

TEST(AppleOAuthServer, UnrelatedRequestsGetNotFound) {
  AppleServer server;
  // Path, method and the presence of a query each decide here: "/" alone is not found, while "/?"
  // with a query but no usable token gets the failure page instead.
  for (const std::string& request : std::vector<std::string>{
           "GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
           "GET /favicon.ico?id_token=x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
           "GET /callback?id_token=x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
           "POST /?id_token=x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"}) {
    SCOPED_TRACE(request);
    // The expected 404 has neither a body nor a content type, so a page sent along with it would
    // fail the comparison.
    EXPECT_EQ(gist(talk(server.port, request)), gist("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"));
  }
  EXPECT_TRUE(server.recorder.events().empty());
  // "favicon" elsewhere than in the path is no reason to refuse the real redirect.
  EXPECT_EQ(gist(talk(server.port, server.redirect("favicon=1&id_token=" + nonce_token()))),
            gist(page_reply(signin::apple_oauth_result_page(true))));
  EXPECT_EQ(server.recorder.events().size(), 1u);
}

TEST(AppleOAuthServer, RedirectWithoutATokenShowsFailureAndKeepsListening) {
  AppleServer server;
  const std::string failure = page_reply(signin::apple_oauth_result_page(false));
  // The first four requests offer no token text: the field is missing, has no '=' or is empty. The
  // last two carry a good nonce and fail on the query around it, one on the byte FF inside the
  // user record and one on its length.
  for (const std::string& request : std::vector<std::string>{
           server.redirect("user=%7B%7D&code=abc"), server.redirect("id_token&user=x"),
           // An empty token signs nobody in.
           server.redirect("id_token=&user=%7B%7D"), server.redirect("id_token"),
           // A query that is no UTF-8 once decoded is no redirect of Apple's.
           server.redirect("id_token=" + nonce_token() + "&user=%7B%22firstName%22%3A%22%FF%22%7D"),
           // Only the first 4096 bytes are judged: here they hold no end of the query.
           server.redirect("id_token=" + nonce_token(std::string(5000, 'a')))}) {
    SCOPED_TRACE(request.substr(0, 40));
    // The request of more than 5000 bytes gets the failure page too, and not a closed connection.
    EXPECT_EQ(gist(talk(server.port, request)), gist(failure));
  }
  // A redirect whose head never ends is no redirect: its connection ends unanswered.
  EXPECT_EQ(talk(server.port, fmt::format("GET /?state=port%3A{}&id_token={}", server.port, nonce_token())), "");
  EXPECT_TRUE(server.recorder.events().empty());
  const std::string page = signin::apple_oauth_result_page(false);
  for (const char* piece :
       {"Login Failed", "No identity token received.", "stroke=\"#ef4444\"", "M6 18L18 6M6 6l12 12"})
    EXPECT_NE(page.find(piece), std::string::npos) << piece;

  // The first token has no nonce and would be refused by itself, so success shows that the last
  // one was judged.
  EXPECT_EQ(gist(talk(server.port, server.redirect("id_token=first&id_token=" + nonce_token("second")))),
            gist(page_reply(signin::apple_oauth_result_page(true))));
  const auto events = server.recorder.events();
  ASSERT_EQ(events.size(), 1u);
  // Without a user record the payload keeps its shape and both names are null, so a reader of the
  // event finds the same fields each time.
  EXPECT_EQ(events[0].payload.dump(),
            fmt::format(R"({{"id_token":"{}","user":{{"name":{{"firstName":null,"lastName":null}}}}}})",
                        nonce_token("second")));
}

TEST(AppleOAuthServer, ReadsTheQueryAsABrowserEncodesItAndTheUserRecordAsJson) {
  // `token` is the text expected behind the nonce-bearing prefix. A null name stands for one the
  // user record did not give.
  struct Case {
    const char* name;
    std::string query;
    Json token;
    Json first;
    Json last;
  };
  // The names are found both under "name" and at the top level of the record; the payload puts
  // them under "name" either way. A record that is not JSON costs only the names, not the sign-in.
  const Case cases[] = {
      {"both names",
       "id_token=t&user=%7B%22name%22%3A%7B%22firstName%22%3A%22J%C3%BCrgen%22%2C%22lastName%22%3A%22Ek%22%7D%7D", "t",
       "Jürgen", "Ek"},
      {"blank after colon", "id_token=t&user=%7B%22firstName%22%3A%20%22Ann%22%2C%22lastName%22%3A%22Lee%22%7D", "t",
       "Ann", "Lee"},
      {"escaped quote", "id_token=t&user=%7B%22firstName%22%3A%22An%5C%22n%22%7D", "t", "An\"n", nullptr},
      {"JSON escapes", "id_token=t&user=%7B%22firstName%22%3A%22J%5Cu00fcrgen%22%7D", "t", "Jürgen", nullptr},
      {"plus is a blank", "id_token=a+b%2Bc&user=%7B%22firstName%22%3A%22Mary+Ann%22%7D", "a b+c", "Mary Ann", nullptr},
      {"not JSON", "id_token=t&user=firstName", "t", nullptr, nullptr},
      {"later token wins", "id_token=first&id_token=second", "second", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case is accepted and so ends its server, which is why the next one needs another.
    AppleServer server;
    // "t" stands for a token that carries the nonce; the signature part holds the odd bytes.
    std::string query = c.query;
    // "id_token=" is nine characters long, so the prefix goes in right before the value:
    // id_token=t becomes id_token=<header>.<claims>.t. The inserted text has no '=', so the search
    // from at + 1 cannot find it again. With two tokens both get the prefix, and only their order
    // can decide between them.
    for (std::size_t at = query.find("id_token="); at != std::string::npos; at = query.find("id_token=", at + 1)) {
      query.insert(at + 9, nonce_token(""));
    }
    talk(server.port, server.redirect(query));
    const auto events = server.recorder.events();
    ASSERT_EQ(events.size(), 1u);
    // The prefix comes back unchanged and the rest decoded: a+b%2Bc in the query is "a b+c" here.
    EXPECT_EQ(events[0].payload["id_token"], nonce_token("") + c.token.get<std::string>());
    EXPECT_EQ(events[0].payload["user"]["name"]["firstName"], c.first);
    EXPECT_EQ(events[0].payload["user"]["name"]["lastName"], c.last);
  }
}

TEST(AppleSignIn, FailsOnTheDesktop) {
  // Calls the mobile entry point, which on this platform has to report an error and not start a
  // server.
  auto result = mobile::sign_in_with_apple();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "sign_in_with_apple is only available on iOS");
}

}  // namespace
