#include "video_trim/subprocess.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "shell/unique_fd.hpp"
#include "shell/panic.hpp"

extern char** environ;

namespace video_trim {
namespace {

std::string errno_text(int error_number) { return std::strerror(error_number); }

// A pipe whose ends never leak into another child started meanwhile.
std::expected<std::pair<shell::UniqueFd, shell::UniqueFd>, int> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  shell::UniqueFd read_end(fds[0]);
  shell::UniqueFd write_end(fds[1]);
  // An end that landed on 0..2 (the process closed one of its own) would be
  // closed by the child's dup2 of another; move it out of the way.
  for (auto* end : {&read_end, &write_end}) {
    if (end->get() <= 2) {
      int moved = ::fcntl(end->get(), F_DUPFD_CLOEXEC, 3);
      if (moved < 0) return std::unexpected(errno);
      end->reset(moved);
    }
  }
  return std::pair{std::move(read_end), std::move(write_end)};
}

ssize_t read_retrying(int fd, void* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, buffer, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// Keeps the tail of a stream: grows to twice the limit, then drops the front.
class TailBuffer {
 public:
  explicit TailBuffer(std::size_t keep) : keep_(keep) {}
  void append(const char* data, std::size_t size) {
    bytes_.append(data, size);
    if (bytes_.size() > 2 * keep_ + 65536) trim();
  }
  void trim() {
    if (bytes_.size() > keep_) {
      bytes_.erase(0, bytes_.size() - keep_);
      truncated_ = true;
    }
  }
  std::string take() { return std::move(bytes_); }
  bool truncated() const { return truncated_; }

 private:
  std::size_t keep_;
  std::string bytes_;
  bool truncated_ = false;
};

}  // namespace

bool SpawnFailure::not_found() const { return error_number == ENOENT; }

std::string ExitStatus::to_string() const {
  if (signal != 0) return "signal: " + std::to_string(signal);
  return "exit code: " + std::to_string(code);
}

struct Subprocess::State {
  pid_t pid = -1;
  bool reaped = false;
  bool finished = false;
  shell::UniqueFd out;
  ExitStatus status;
  std::thread drain;
  TailBuffer err_tail;
  explicit State(std::size_t keep) : err_tail(keep) {}

  void start_drain(shell::UniqueFd err) {
    drain = std::thread([this, fd = std::move(err)] {
      shell::begin_host_thread("stderr-drain");
      char chunk[16384];
      for (;;) {
        ssize_t n = read_retrying(fd.get(), chunk, sizeof chunk);
        if (n <= 0) break;
        err_tail.append(chunk, static_cast<std::size_t>(n));
      }
    });
  }

  std::expected<void, std::string> reap() {
    if (reaped) return {};
    int raw = 0;
    for (;;) {
      pid_t got = ::waitpid(pid, &raw, 0);
      if (got == pid) break;
      if (got < 0 && errno == EINTR) continue;
      int e = errno;
      reaped = true;  // the child is gone or was never ours; never wait again
      return std::unexpected(errno_text(e));
    }
    reaped = true;
    if (WIFEXITED(raw))
      status = {WEXITSTATUS(raw), 0};
    else if (WIFSIGNALED(raw))
      status = {-1, WTERMSIG(raw)};
    return {};
  }

  void join_drain() {
    if (drain.joinable()) drain.join();
  }

  ~State() {
    if (!reaped && pid > 0) {
      ::kill(pid, SIGKILL);
      out.reset();
      (void)reap();
    }
    join_drain();
  }
};

Subprocess::Subprocess(std::unique_ptr<State> state) : state_(std::move(state)) {}
Subprocess::Subprocess(Subprocess&&) noexcept = default;
Subprocess& Subprocess::operator=(Subprocess&&) noexcept = default;
Subprocess::~Subprocess() = default;

std::expected<Subprocess, SpawnFailure> Subprocess::spawn(std::string_view program, std::span<const std::string> args,
                                                          std::size_t stderr_keep) {
  auto fail = [](int e) { return std::unexpected(SpawnFailure{e, errno_text(e)}); };
  auto out = make_pipe();
  if (!out) return fail(out.error());
  auto err = make_pipe();
  if (!err) return fail(err.error());

  std::string program_text(program);
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(program_text.data());
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (int e = posix_spawn_file_actions_init(&actions); e != 0) return fail(e);
  if (int e = posix_spawnattr_init(&attr); e != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return fail(e);
  }
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out->second.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err->second.get(), 2);
  // Descriptors the rest of the process opened without close-on-exec stay ours.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // Plain signal dispositions and mask, whatever this process set for itself.
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = -1;
  int rc = program_text.find('/') != std::string::npos
               ? posix_spawn(&pid, program_text.c_str(), &actions, &attr, argv.data(), environ)
               : posix_spawnp(&pid, program_text.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(rc);

  auto state = std::make_unique<State>(stderr_keep);
  state->pid = pid;
  state->out = std::move(out->first);
  out->second.reset();
  err->second.reset();
  state->start_drain(std::move(err->first));
  return Subprocess(std::move(state));
}

std::expected<std::size_t, std::string> Subprocess::read_some(std::span<std::uint8_t> buffer) {
  if (!state_ || !state_->out) return 0;
  ssize_t n = read_retrying(state_->out.get(), buffer.data(), buffer.size());
  if (n < 0) return std::unexpected(errno_text(errno));
  return static_cast<std::size_t>(n);
}

std::expected<std::size_t, std::string> Subprocess::read_exact(std::span<std::uint8_t> buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    auto n = read_some(buffer.subspan(filled));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    filled += *n;
  }
  return filled;
}

std::expected<Finished, std::string> Subprocess::finish() {
  if (!state_ || state_->finished) return std::unexpected("the child was already finished");
  state_->finished = true;
  Finished done;
  if (state_->out) {
    std::uint8_t chunk[16384];
    for (;;) {
      auto n = read_some(chunk);
      if (!n || *n == 0) break;
      done.unread_stdout += *n;
    }
    state_->out.reset();
  }
  auto reaped = state_->reap();
  state_->join_drain();
  if (!reaped) return std::unexpected(reaped.error());
  done.status = state_->status;
  state_->err_tail.trim();
  done.stderr_truncated = state_->err_tail.truncated();
  done.stderr_bytes = state_->err_tail.take();
  return done;
}

void Subprocess::kill() {
  if (state_ && !state_->reaped && state_->pid > 0) ::kill(state_->pid, SIGKILL);
}

pid_t Subprocess::pid() const { return state_ ? state_->pid : -1; }

std::expected<Captured, SpawnFailure> run_capture(std::string_view program, std::span<const std::string> args,
                                                  std::size_t stdout_limit, std::size_t stderr_keep) {
  auto child = Subprocess::spawn(program, args, stderr_keep);
  if (!child) return std::unexpected(child.error());
  Captured result;
  std::uint8_t chunk[65536];
  for (;;) {
    auto n = child->read_some(chunk);
    if (!n || *n == 0) break;
    std::size_t room = stdout_limit - std::min(stdout_limit, result.stdout_bytes.size());
    std::size_t keep = std::min(room, *n);
    result.stdout_bytes.append(reinterpret_cast<const char*>(chunk), keep);
    result.stdout_excess += *n - keep;
  }
  auto done = child->finish();
  if (!done) return std::unexpected(SpawnFailure{ECHILD, done.error()});
  result.status = done->status;
  result.stdout_excess += done->unread_stdout;
  result.stderr_bytes = std::move(done->stderr_bytes);
  result.stderr_truncated = done->stderr_truncated;
  return result;
}

std::string utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  std::size_t i = 0;
  while (i < bytes.size()) {
    unsigned char lead = at(i);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    // Length and the allowed range of the second byte (no overlongs, no
    // surrogates, nothing above U+10FFFF); each maximal bad prefix becomes one U+FFFD.
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF)
      length = 2;
    else if (lead == 0xE0)
      length = 3, low = 0xA0;
    else if (lead == 0xED)
      length = 3, high = 0x9F;
    else if (lead >= 0xE1 && lead <= 0xEF)
      length = 3;
    else if (lead == 0xF0)
      length = 4, low = 0x90;
    else if (lead == 0xF4)
      length = 4, high = 0x8F;
    else if (lead >= 0xF1 && lead <= 0xF3)
      length = 4;
    std::size_t good = 1;
    if (length != 0) {
      for (; good < length && i + good < bytes.size(); ++good) {
        unsigned char c = at(i + good);
        unsigned char lo = good == 1 ? low : 0x80;
        unsigned char hi = good == 1 ? high : 0xBF;
        if (c < lo || c > hi) break;
      }
    }
    if (length != 0 && good == length)
      out.append(bytes.substr(i, length));
    else
      out.append(kReplacement);
    i += good;
  }
  return out;
}

std::string last_lines(std::string_view bytes, std::size_t count) {
  std::string text = utf8_lossy(bytes);
  std::vector<std::string_view> lines;
  std::string_view rest = text;
  while (!rest.empty()) {
    auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  std::size_t first = lines.size() > count ? lines.size() - count : 0;
  std::string out;
  for (std::size_t k = first; k < lines.size(); ++k) {
    if (k != first) out.push_back('\n');
    out.append(lines[k]);
  }
  return out;
}

}  // namespace video_trim
