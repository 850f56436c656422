/*
 * Decides whether this launch becomes the running copy or passes its arguments to one that already
 * runs. claim_instance loops over two attempts: take the file lock and start a Listener, or else
 * connect to the socket and send the launch. On the other side the Listener's thread accepts one
 * connection at a time, receive_launch reads and confirms it, and the callback gets the result.
 * The lock decides who owns the socket path, so the socket file is replaced or removed only while
 * the lock is held.
 */
#include "plugins/single_instance/instance_lock.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "shell/json.hpp"
#include "shell/panic.hpp"
#include "shell/posix_io.hpp"
#include "shell/unique_fd.hpp"

namespace plugins::single_instance {

using shell::UniqueFd;
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::string_view kLockName = "instance.lock";
constexpr std::string_view kSocketName = "instance.sock";
constexpr std::uint32_t kMaxMessage = 1u << 20;
constexpr char kAck = 'A';
// How long a new launch keeps trying to reach a copy that holds the lock (it
// may still be starting its listener), and how long it waits for the answer.
constexpr auto kConnectWindow = 1000ms;
constexpr auto kAnswerTimeout = 2000ms;

// Clamped at 0 because poll takes a negative timeout as "wait without end". With 0 poll still
// reports data that is already there.
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// The time left is worked out again after each interrupting signal, so signals do not stretch the
// deadline. A hang-up or error without the wanted event counts as failure.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, remaining_ms(deadline));
    if (n < 0 && errno == EINTR) continue;
    return n > 0 && (p.revents & events) != 0;
  }
}

// A stream socket may deliver the bytes in pieces, so this collects them until `size` is reached.
// One deadline covers all pieces, and a peer that closes early (recv gives 0) is a failure.
bool read_exact(int fd, char* data, std::size_t size, Clock::time_point deadline) {
  std::size_t done = 0;
  while (done < size) {
    if (!wait_for(fd, POLLIN, deadline)) return false;
    const ssize_t n = ::recv(fd, data + done, size - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::expected<sockaddr_un, std::string> socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // The terminating zero must fit too: with the 108 bytes Linux gives sun_path, 107 characters is
  // the longest path accepted.
  if (text.size() >= sizeof(addr.sun_path))
    return std::unexpected(fmt::format("instance socket path too long: {}", text));
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return addr;
}

std::string encode_launch(const Launch& launch) {
  // Arguments and folder names may hold bytes that are not UTF-8, on which dump would throw by
  // default; the replace handler puts U+FFFD in their place.
  const std::string body = shell::Json{{"argv", launch.argv}, {"cwd", launch.cwd}}.dump(
      -1, ' ', false, shell::Json::error_handler_t::replace);
  const auto size = static_cast<std::uint32_t>(body.size());
  std::string out(4, '\0');
  // Lowest byte first: a body of 300 bytes (0x12C) gets the header 2C 01 00 00.
  for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>((size >> (8 * i)) & 0xFF);
  return out + body;
}

// All or nothing: a missing field or a single argument that is not a string discards the whole
// message. An empty argv array is accepted.
std::optional<Launch> decode_launch(const std::string& body) {
  auto parsed = shell::parse_json_bounded(body, shell::json_limits::kInstanceMessage);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const shell::Json& json = *parsed;
  auto argv = json.find("argv");
  auto cwd = json.find("cwd");
  if (argv == json.end() || !argv->is_array() || cwd == json.end() || !cwd->is_string()) return std::nullopt;
  Launch launch;
  for (const auto& arg : *argv) {
    if (!arg.is_string()) return std::nullopt;
    launch.argv.push_back(arg.get<std::string>());
  }
  launch.cwd = cwd->get<std::string>();
  return launch;
}

// Reads one launch from a connection and confirms it.
std::optional<Launch> receive_launch(int conn) {
  ucred peer{};
  socklen_t len = sizeof peer;
  // The kernel supplies the peer's user id, so the sender cannot choose it. A connection from
  // another user is dropped without an answer.
  if (::getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::geteuid()) return std::nullopt;
  // Header and body share this deadline. Connections are served one by one, so it also limits how
  // long a stalled sender can keep the next one waiting for its read.
  const auto deadline = Clock::now() + kAnswerTimeout;
  unsigned char header[4];
  if (!read_exact(conn, reinterpret_cast<char*>(header), sizeof header, deadline)) return std::nullopt;
  // The bytes promote to int, where shifting a top byte of 0x80 or more by 24 would reach the sign
  // bit; hence the cast. 2C 01 00 00 gives 300.
  const std::uint32_t size =
      header[0] | (header[1] << 8) | (header[2] << 16) | (static_cast<std::uint32_t>(header[3]) << 24);
  // Checked before the buffer is allocated, so a header cannot ask for more than 1 MiB.
  if (size > kMaxMessage) return std::nullopt;
  std::string body(size, '\0');
  if (!read_exact(conn, body.data(), body.size(), deadline)) return std::nullopt;
  auto launch = decode_launch(body);
  if (!launch) return std::nullopt;
  // Sent before the callback runs, so it confirms receipt and not handling. If it cannot be sent
  // the launch is dropped here, since a sender without an answer goes on as a further copy.
  if (!shell::write_all(conn, &kAck, 1)) return std::nullopt;
  return launch;
}

class Listener final : public PrimaryInstance {
 public:
  Listener(UniqueFd lock, UniqueFd listen, std::filesystem::path socket_path, OnLaunch on_launch)
      : lock_(std::move(lock)), listen_(std::move(listen)), socket_path_(std::move(socket_path)) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) == 0) {
      stop_read_ = UniqueFd(pipe_fds[0]);
      stop_write_ = UniqueFd(pipe_fds[1]);
    }
    // The thread uses this object's members through `this`, so the object must stay at one
    // address; claim_instance keeps it behind a unique_ptr.
    thread_ = std::thread([this, on_launch = std::move(on_launch)] {
      shell::begin_host_thread("single-instance");
      serve(on_launch);
    });
  }

  ~Listener() override {
    if (stop_write_) {
      // Any byte makes the read end of the pipe ready and wakes the poll in serve, which has no
      // timeout of its own.
      const char byte = 0;
      [[maybe_unused]] auto n = ::write(stop_write_.get(), &byte, 1);
    }
    // The join must come before the members go, because the thread still reads the descriptors. It
    // also waits for a callback in progress, so the callback must not wait for this destructor.
    if (thread_.joinable()) thread_.join();
    ::unlink(socket_path_.c_str());
  }

 private:
  void serve(const OnLaunch& on_launch) {
    for (;;) {
      pollfd fds[2] = {{listen_.get(), POLLIN, 0}, {stop_read_.get(), POLLIN, 0}};
      const int n = ::poll(fds, stop_read_ ? 2 : 1, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Looked at before the listening socket, so a stop request wins over a connection that is
      // already queued.
      if (stop_read_ && fds[1].revents != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      UniqueFd conn(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!conn) continue;
      auto launch = receive_launch(conn.get());
      // Closed before the callback, so slow handling does not hold the sender's connection open;
      // later launches wait in the listen queue meanwhile.
      conn.reset();
      if (launch && on_launch) on_launch(std::move(*launch));
    }
  }

  // Members are destroyed in reverse order, so the lock goes last, after the socket file is
  // unlinked and the socket closed. A new launch therefore cannot have its own fresh socket file
  // removed by this copy.
  UniqueFd lock_;
  UniqueFd listen_;
  UniqueFd stop_read_;
  UniqueFd stop_write_;
  std::filesystem::path socket_path_;
  std::thread thread_;
};

// NotListening means no connection came about, and claim_instance tries again. Silent means a
// connection was made but sending failed or no valid confirmation came; that is not retried.
enum class Sent { Confirmed, NotListening, Silent };

Sent send_launch(const sockaddr_un& addr, const std::string& message) {
  UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock) return Sent::NotListening;
  if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return Sent::NotListening;
  if (!shell::write_all(sock.get(), message.data(), message.size())) return Sent::Silent;
  char answer = 0;
  if (!read_exact(sock.get(), &answer, 1, Clock::now() + kAnswerTimeout) || answer != kAck) return Sent::Silent;
  return Sent::Confirmed;
}

// Call only with the lock held, as it removes whatever file is at `path`; bind would fail on an
// existing one.
std::expected<UniqueFd, std::string> start_listening(const sockaddr_un& addr, const std::filesystem::path& path) {
  // A copy that ended without cleaning up leaves its socket file behind; the
  // lock we hold says nobody serves it any more.
  ::unlink(path.c_str());
  UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock) return std::unexpected(fmt::format("cannot create instance socket: {}", shell::errno_text(errno)));
  if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    return std::unexpected(fmt::format("cannot bind {}: {}", path.string(), shell::errno_text(errno)));
  ::chmod(path.c_str(), 0600);
  if (::listen(sock.get(), 16) != 0)
    return std::unexpected(fmt::format("cannot listen on {}: {}", path.string(), shell::errno_text(errno)));
  return sock;
}

}  // namespace

std::filesystem::path instance_dir(const std::string& identifier) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // An empty or relative value is treated as unset.
  if (runtime != nullptr && runtime[0] == '/') return std::filesystem::path(runtime) / identifier;
  return std::filesystem::path("/tmp") / fmt::format("{}-{}", identifier, ::geteuid());
}

std::expected<void, std::string> ensure_instance_dir(const std::filesystem::path& dir) {
  // Creates only the last folder, so its parent must exist. EEXIST is no error yet: the checks
  // below decide whether the existing entry will do.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(fmt::format("cannot create {}: {}", dir.string(), shell::errno_text(errno)));
  struct stat st {};
  // lstat does not follow a symbolic link, so a link is refused as "not a folder" even when it
  // points to one.
  if (::lstat(dir.c_str(), &st) != 0)
    return std::unexpected(fmt::format("cannot read {}: {}", dir.string(), shell::errno_text(errno)));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(fmt::format("{} is not a folder", dir.string()));
  if (st.st_uid != ::geteuid()) return std::unexpected(fmt::format("{} belongs to another user", dir.string()));
  if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0)
    return std::unexpected(fmt::format("cannot make {} private: {}", dir.string(), shell::errno_text(errno)));
  return {};
}

std::expected<Claim, std::string> claim_instance(const std::filesystem::path& dir, const Launch& self,
                                                 OnLaunch on_launch) {
  if (auto ok = ensure_instance_dir(dir); !ok) return std::unexpected(ok.error());
  const auto lock_path = dir / kLockName;
  const auto socket_path = dir / kSocketName;
  auto addr = socket_address(socket_path);
  if (!addr) return std::unexpected(addr.error());
  const std::string message = encode_launch(self);

  const auto give_up = Clock::now() + kConnectWindow;
  for (;;) {
    // O_CLOEXEC keeps programs started later from inheriting the descriptor and holding the lock
    // on. The file itself stays on disk at shutdown; what counts is the lock, which the kernel
    // drops when its holder ends, even in a crash.
    UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock) return std::unexpected(fmt::format("cannot open {}: {}", lock_path.string(), shell::errno_text(errno)));
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      auto listening = start_listening(*addr, socket_path);
      if (!listening) return std::unexpected(listening.error());
      Claim claim;
      claim.outcome = Outcome::Primary;
      // The lock moves into the Listener and lives as long as it does. Had start_listening failed,
      // the return above would have released it.
      claim.primary =
          std::make_unique<Listener>(std::move(lock), std::move(*listening), socket_path, std::move(on_launch));
      return claim;
    }
    if (errno != EWOULDBLOCK && errno != EINTR)
      return std::unexpected(fmt::format("cannot lock {}: {}", lock_path.string(), shell::errno_text(errno)));
    lock.reset();

    switch (send_launch(*addr, message)) {
      case Sent::Confirmed:
        return Claim{Outcome::HandedOver, nullptr};
      case Sent::Silent:
        return Claim{Outcome::FurtherCopy, nullptr};
      case Sent::NotListening:
        break;
    }
    // Only NotListening gets here. The next turn tries the lock again as well, so this launch
    // becomes the running copy if the holder ended meanwhile. With 25 ms a turn, the 1000 ms
    // window allows at most 40 sleeps.
    if (Clock::now() >= give_up) return Claim{Outcome::FurtherCopy, nullptr};
    std::this_thread::sleep_for(25ms);
  }
}

}  // namespace plugins::single_instance
