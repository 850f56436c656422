#include "media_server/media_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sodium.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <vector>

#include "shell/panic.hpp"
#include "shell/posix_io.hpp"

namespace media_server {
namespace {

using Clock = std::chrono::steady_clock;
using shell::UniqueFd;

// Every wait is cut into slices so that a stopping server is noticed soon.
constexpr int kSliceMs = 250;
// A kept-alive connection with no new request, and a head that never ends.
constexpr auto kIdleLimit = std::chrono::seconds(60);
constexpr auto kHeadLimit = std::chrono::seconds(10);
// A player sends its request as soon as it connects.
// A paused player stops reading mid-answer and may resume much later; only a
// peer that stays silent this long loses its connection (a closed one is seen at once).
constexpr auto kStallLimit = std::chrono::hours(6);
// Players' connections: only one whose request named a served token holds one.
constexpr int kMaxConnections = 64;
// Connections that have not yet named a served token wait in one list on the
// acceptor's thread, without a thread or a player's slot; past this many the
// oldest goes, so a flood of idle sockets cannot keep a player out.
constexpr std::size_t kMaxPending = 128;
// Each address holds a descriptor: past this many, the oldest address ends.
constexpr std::size_t kMaxFiles = 256;
constexpr std::size_t kSendChunk = 1u << 20;

}  // namespace

struct ServerCore {
  struct Entry {
    std::string token;
    dev_t dev = 0;
    ino_t ino = 0;
    std::shared_ptr<const ServedFile> file;
  };

  mutable std::mutex mutex;
  UniqueFd listener;
  std::uint16_t port = 0;
  std::string host;  // "127.0.0.1:PORT"
  std::deque<Entry> files;
  std::atomic<bool> stopping{false};
  std::atomic<int> connections{0};
  UniqueFd wake_read, wake_write;

  std::shared_ptr<const ServedFile> find(std::string_view token) const {
    std::lock_guard lock(mutex);
    std::shared_ptr<const ServedFile> found;
    // Compared in constant time, every entry: no timing tells how much of a guess was right.
    for (const auto& e : files)
      if (e.token.size() == token.size() && sodium_memcmp(e.token.data(), token.data(), token.size()) == 0)
        found = e.file;
    return found;
  }
};

namespace {

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, kSliceMs));
}

// Waits for the socket to be ready; false when the server stops or the deadline passes.
bool wait_for(const ServerCore& core, int fd, short events, Clock::time_point deadline) {
  while (!core.stopping) {
    if (Clock::now() >= deadline) return false;
    pollfd p{fd, events, 0};
    int ready = ::poll(&p, 1, remaining_ms(deadline));
    if (ready < 0 && errno != EINTR) return false;
    if (ready > 0) return (p.revents & (events | POLLHUP | POLLERR)) != 0;
  }
  return false;
}

// `more`: a body follows at once, so the head waits to leave with its first bytes.
bool send_bytes(const ServerCore& core, int fd, std::string_view data, bool more = false) {
  auto deadline = Clock::now() + kStallLimit;
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | (more ? MSG_MORE : 0));
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      deadline = Clock::now() + kStallLimit;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(core, fd, POLLOUT, deadline)) continue;
    return false;
  }
  return true;
}

// Straight from the file's descriptor to the socket: the bytes never pass through this process.
bool send_file(const ServerCore& core, int socket, const ServedFile& file, std::uint64_t offset, std::uint64_t length) {
  auto deadline = Clock::now() + kStallLimit;
  auto at = static_cast<off_t>(offset);
  while (length > 0) {
    ssize_t n = ::sendfile(socket, file.fd.get(), &at, std::min<std::uint64_t>(length, kSendChunk));
    if (n > 0) {
      length -= static_cast<std::uint64_t>(n);
      deadline = Clock::now() + kStallLimit;
      continue;
    }
    if (n == 0) return false;  // the file shrank under the answer: the promised length cannot be kept
    if (errno == EINTR) continue;
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(core, socket, POLLOUT, deadline)) continue;
    return false;
  }
  return true;
}

// A player's connection, its first request head (and whatever followed it)
// already read by the acceptor.
void serve_connection(std::shared_ptr<ServerCore> core, UniqueFd conn, std::string buffer) {
  shell::begin_host_thread("media-connect");
  struct Count {
    ServerCore& core;
    ~Count() { --core.connections; }
  } count{*core};
  const int fd = conn.get();
  char chunk[4096];
  while (!core->stopping) {
    // One request head: the first byte within the idle limit, the rest soon after.
    auto deadline = Clock::now() + (buffer.empty() ? kIdleLimit : kHeadLimit);
    std::optional<std::size_t> length;
    while (!(length = head_length(buffer))) {
      if (buffer.size() > kMaxHeadBytes) {
        send_bytes(*core, fd, head_text(bad_request(431)));
        return;
      }
      if (!wait_for(*core, fd, POLLIN, deadline)) return;
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return;
      if (buffer.empty()) deadline = Clock::now() + kHeadLimit;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    if (*length > kMaxHeadBytes) {
      send_bytes(*core, fd, head_text(bad_request(431)));
      return;
    }
    auto head = parse_head(std::string_view(buffer).substr(0, *length));
    Answer a = head ? answer(*head, core->host, [&](std::string_view t) { return core->find(t); }) : bad_request(400);
    // A request for no served file ends the connection: it keeps no slot.
    if (!head || !core->find(token_of(*head))) a.close = true;
    buffer.erase(0, *length);
    const bool file_body = a.file && !a.head_only && a.length > 0;
    if (!send_bytes(*core, fd, head_text(a), file_body)) return;
    if (file_body) {
      if (!send_file(*core, fd, *a.file, a.offset, a.length)) return;
    } else if (!a.head_only && !a.body.empty()) {
      if (!send_bytes(*core, fd, a.body)) return;
    }
    if (a.close) return;
  }
}

// A refusal in one go: the socket's buffer is empty, and a peer that does
// not take a few hundred bytes is not waited for.
void send_refusal(int fd, const Answer& a) {
  std::string text = head_text(a);
  if (!a.head_only) text += a.body;
  (void)!::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

struct PendingConnection {
  UniqueFd fd;
  std::string buffer;
  Clock::time_point deadline;
};

enum class Step { Wait, Drop, Promote };

// Reads what a waiting connection sent and judges a complete head: a player's
// request (a served token) is promoted to a thread of its own, anything else
// is answered and closed at once.
Step read_pending(ServerCore& core, PendingConnection& c) {
  char chunk[4096];
  bool ended = false;  // the peer sent all it will (a request may still be complete)
  for (;;) {
    ssize_t n = ::recv(c.fd.get(), chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n < 0) return Step::Drop;
    if (n == 0) {
      ended = true;
      break;
    }
    c.buffer.append(chunk, static_cast<std::size_t>(n));
    if (c.buffer.size() > kMaxHeadBytes) break;
  }
  auto length = head_length(c.buffer);
  if (!length) {
    if (ended) return Step::Drop;
    if (c.buffer.size() <= kMaxHeadBytes) return Step::Wait;
    send_refusal(c.fd.get(), bad_request(431));
    return Step::Drop;
  }
  if (*length > kMaxHeadBytes) {
    send_refusal(c.fd.get(), bad_request(431));
    return Step::Drop;
  }
  auto head = parse_head(std::string_view(c.buffer).substr(0, *length));
  if (!head) {
    send_refusal(c.fd.get(), bad_request(400));
    return Step::Drop;
  }
  if (core.find(token_of(*head))) return Step::Promote;
  Answer a = answer(*head, core.host, [&](std::string_view t) { return core.find(t); });
  a.close = true;
  send_refusal(c.fd.get(), a);
  return Step::Drop;
}

void accept_loop(std::shared_ptr<ServerCore> core, MediaServerLimits limits) {
  shell::begin_host_thread("media-server");
  const int listener = core->listener.get();
  std::deque<PendingConnection> pending;
  std::vector<pollfd> polled;
  while (!core->stopping) {
    polled.assign({{listener, POLLIN, 0}, {core->wake_read.get(), POLLIN, 0}});
    auto next_deadline = Clock::time_point::max();
    for (const auto& c : pending) {
      polled.push_back({c.fd.get(), POLLIN, 0});
      next_deadline = std::min(next_deadline, c.deadline);
    }
    int wait_ms = -1;
    if (!pending.empty()) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(next_deadline - Clock::now()).count();
      wait_ms = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
    }
    int ready = ::poll(polled.data(), polled.size(), wait_ms);
    if (ready < 0) {
      if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    if (core->stopping) break;

    // The waiting connections first (their poll entries follow the two fixed ones).
    const auto now = Clock::now();
    std::deque<PendingConnection> still;
    for (std::size_t i = 0; i < pending.size(); ++i) {
      auto& c = pending[i];
      const short events = polled[i + 2].revents;
      Step step = events != 0 ? read_pending(*core, c) : (now >= c.deadline ? Step::Drop : Step::Wait);
      if (step == Step::Wait && now >= c.deadline) step = Step::Drop;
      if (step == Step::Wait) {
        still.push_back(std::move(c));
      } else if (step == Step::Promote) {
        if (++core->connections > kMaxConnections) {
          --core->connections;
          send_refusal(c.fd.get(), bad_request(503));
          continue;
        }
        try {
          std::thread(serve_connection, core, std::move(c.fd), std::move(c.buffer)).detach();
        } catch (const std::system_error&) {
          --core->connections;
        }
      }
    }
    pending = std::move(still);

    if (!(polled[0].revents & POLLIN)) continue;
    for (;;) {
      UniqueFd conn(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!conn) {
        // A lasting fault (no descriptors left) must not turn into a busy loop.
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        break;
      }
      // Answers end in small pieces (a range's last bytes): none may wait for the player's delayed ACK.
      int one = 1;
      ::setsockopt(conn.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      if (pending.size() >= kMaxPending) pending.pop_front();
      pending.push_back({std::move(conn), {}, Clock::now() + limits.first_request});
    }
  }
}

}  // namespace

std::string new_token() {
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return std::string(hex, sizeof bytes * 2);
}

MediaServer::MediaServer(MediaServerLimits limits) : core_(std::make_shared<ServerCore>()), limits_(limits) {
  if (sodium_init() < 0) std::fputs("media server: libsodium did not start\n", stderr);
}

MediaServer::~MediaServer() {
  core_->stopping = true;
  if (core_->wake_write) {
    char b = 1;
    (void)!::write(core_->wake_write.get(), &b, 1);
  }
  if (acceptor_.joinable()) acceptor_.join();
}

std::expected<std::uint16_t, std::string> MediaServer::port() {
  std::lock_guard lock(core_->mutex);
  if (core_->listener) return core_->port;
  auto failed = [](std::string_view what) {
    return std::unexpected(fmt::format("media server: {}: {}", what, shell::errno_text(errno)));
  };
  UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!sock) return failed("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return failed("bind");
  if (::listen(sock.get(), SOMAXCONN) != 0) return failed("listen");
  socklen_t len = sizeof addr;
  if (::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return failed("getsockname");
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return failed("pipe");
  core_->wake_read.reset(pipe_fds[0]);
  core_->wake_write.reset(pipe_fds[1]);
  core_->port = ntohs(addr.sin_port);
  core_->host = fmt::format("127.0.0.1:{}", core_->port);
  core_->listener = std::move(sock);
  return core_->port;
}

std::expected<std::string, std::string> MediaServer::address_of(UniqueFd fd, std::string content_type) {
  auto port = this->port();
  if (!port) return std::unexpected(port.error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected("media server: " + shell::errno_text(errno));
  {
    std::lock_guard lock(start_mutex_);
    if (!acceptor_.joinable()) {
      try {
        acceptor_ = std::thread(accept_loop, core_, limits_);
      } catch (const std::system_error& e) {
        return std::unexpected(fmt::format("media server: cannot start its thread: {}", e.what()));
      }
    }
  }
  std::lock_guard lock(core_->mutex);
  std::string token;
  std::string_view suffix = address_suffix(content_type);
  for (const auto& e : core_->files)
    if (e.dev == st.st_dev && e.ino == st.st_ino) {
      token = e.token;
      suffix = address_suffix(e.file->content_type);
    }
  if (token.empty()) {
    token = new_token();
    auto file = std::make_shared<ServedFile>();
    file->fd = std::move(fd);
    file->content_type = std::move(content_type);
    core_->files.push_back({token, st.st_dev, st.st_ino, std::move(file)});
    if (core_->files.size() > kMaxFiles) core_->files.pop_front();
  }
  return fmt::format("http://{}/{}{}", core_->host, token, suffix);
}

std::size_t MediaServer::file_count() const {
  std::lock_guard lock(core_->mutex);
  return core_->files.size();
}

}  // namespace media_server
