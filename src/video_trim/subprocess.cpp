/*
 * Starts a child by fork and execv, collects its output and sees to its reaping. spawn() prepares
 * pipes, descriptors and arguments before the fork, learns through a close-on-exec pipe whether
 * the exec worked, then gives the error pipe to a drain thread that also enforces the deadline.
 * The caller reads standard output and calls finish(), or destroys the object, which kills a child
 * not yet reaped. Caller, drain thread and ChildGroup::stop() meet at State's mutex; where a
 * group's lock is needed too, it is taken first, so never take it while holding a State's.
 */
#include "video_trim/subprocess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "shell/panic.hpp"
#include "shell/text.hpp"
#include "shell/unique_fd.hpp"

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
    // If the host has descriptor 0 closed, pipe2 may return 0 for an end; it is then duplicated to
    // a free number of at least 3, still close-on-exec.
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
    // Trimming only past this mark avoids moving the tail at every chunk: with 4 MiB to keep, the
    // front is dropped once the buffer exceeds 8454144 bytes.
    if (bytes_.size() > 2 * keep_ + 65536) trim();
  }
  // Between trims the buffer may hold more than keep_ bytes, so call this once more before take().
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

// ENOENT can come from a PATH search that found nothing, or from execv on a named path, reported
// back by the child.
bool SpawnFailure::not_found() const { return error_number == ENOENT; }

std::string ExitStatus::to_string() const {
  if (signal != 0) return "signal: " + std::to_string(signal);
  return "exit code: " + std::to_string(code);
}

struct ChildGroup::Member {
  std::function<void()> kill;
};

void ChildGroup::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  // Called with the group's lock held, so a member cannot leave and be destroyed while its kill
  // runs.
  for (auto* m : members_) m->kill();
}

bool ChildGroup::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

// All that belongs to one child. It lives on the heap at a fixed address because the drain thread
// and the group hold pointers to it while the Subprocess handle may move.
struct Subprocess::State {
  std::mutex mutex;  // guards `reaped` against a kill sent to a pid no longer ours
  std::condition_variable reaped_cv;
  pid_t pid = -1;
  bool reaped = false;
  bool finished = false;
  bool timed_out = false;
  shell::UniqueFd out;
  std::vector<shell::UniqueFd> extra;
  ExitStatus status;
  std::thread drain;
  TailBuffer err_tail;
  std::chrono::steady_clock::time_point deadline;
  std::shared_ptr<ChildGroup> group;
  ChildGroup::Member member;
  explicit State(std::size_t keep) : err_tail(keep) {}

  // The child leads a process group of its own: what it started goes with it.
  // Only before the reaping, while the group id is surely this child's.
  void kill_child() {
    std::lock_guard lock(mutex);
    // A negative pid addresses the whole process group; if that fails, the child alone is
    // signalled. The pid test keeps the initial -1 out of kill().
    if (!reaped && pid > 0 && ::kill(-pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
  }

  void time_out() {
    std::lock_guard lock(mutex);
    if (!reaped && pid > 0) {
      // The kill is written out here because kill_child() would lock the same non-recursive mutex
      // again.
      timed_out = true;
      if (::kill(-pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
    }
  }

  // Drains the error output and, until the child is reaped, watches its time
  // limit. A grandchild that keeps the pipe open does not keep it past the reaping.
  void start_drain(shell::UniqueFd err) {
    drain = std::thread([this, fd = std::move(err)] {
      shell::begin_host_thread("stderr-drain");
      char chunk[16384];
      bool open = true;
      bool limit_passed = false;
      for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (!limit_passed && now >= deadline) {
          limit_passed = true;
          time_out();
        }
        bool gone = false;
        {
          std::lock_guard lock(mutex);
          // Read before the poll on purpose: if the child was already reaped and the poll then
          // finds nothing, all it wrote has been drained. Were the flag read after an empty poll,
          // the child could write and be reaped in between, and its last lines would be lost.
          gone = reaped;
        }
        if (open) {
          // The reaped flag is looked at again after at most 200 ms, sooner when the deadline is
          // nearer. Rounding up turns 0.4 ms left into 1 ms, so the loop does not spin on zero
          // waits.
          long long wait_ms = 200;
          if (!limit_passed)
            wait_ms =
                std::min<long long>(wait_ms, std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
          pollfd p{fd.get(), POLLIN, 0};
          int ready = ::poll(&p, 1, static_cast<int>(std::max(wait_ms, 0LL)));
          if (ready < 0 && errno != EINTR) open = false;
          if (ready == 0 && gone) return;
          if (ready <= 0) continue;
          ssize_t n = read_retrying(fd.get(), chunk, sizeof chunk);
          if (n <= 0)
            open = false;
          else
            err_tail.append(chunk, static_cast<std::size_t>(n));
          continue;
        }
        // The error output has ended but the child may still run, so the thread stays to enforce
        // the deadline. A wait that runs out goes round the loop to time_out(); after that only
        // the reaping is awaited.
        std::unique_lock lock(mutex);
        if (reaped) return;
        if (limit_passed) {
          reaped_cv.wait(lock, [&] { return reaped; });
          return;
        }
        if (reaped_cv.wait_until(lock, deadline, [&] { return reaped; })) return;
      }
    });
  }

  std::expected<void, std::string> reap() {
    if (reaped) return {};
    // Waits for the end without reaping, so the pid stays this child's while
    // the time limit or a group may still send it a kill.
    for (;;) {
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == 0) break;
      if (errno == EINTR) continue;
      int e = errno;
      std::lock_guard lock(mutex);
      reaped = true;  // the child is gone or was never ours; never wait again
      reaped_cv.notify_all();
      return std::unexpected(errno_text(e));
    }
    int raw = 0;
    // The child has already ended, so waitpid returns at once and the lock is held only briefly.
    // Holding it makes giving up the pid and setting the flag one step as seen by kill_child() and
    // time_out().
    std::lock_guard lock(mutex);
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    reaped = true;
    reaped_cv.notify_all();
    if (WIFEXITED(raw))
      status = {WEXITSTATUS(raw), 0};
    else if (WIFSIGNALED(raw))
      status = {-1, WTERMSIG(raw)};
    return {};
  }

  void join_drain() {
    if (drain.joinable()) drain.join();
  }

  void leave_group() {
    if (!group) return;
    std::lock_guard lock(group->mutex_);
    std::erase(group->members_, &member);
  }

  ~State() {
    // The order matters. Leaving the group first means stop() can no longer reach this member. The
    // kill comes before reap(), which would otherwise wait for the child to end by itself. The
    // drain is joined last because it returns only once reaped is set, and it uses this object
    // until then.
    leave_group();
    if (!reaped && pid > 0) {
      kill_child();
      out.reset();
      extra.clear();
      (void)reap();
    }
    join_drain();
  }
};

namespace {

// The program as execv takes it: a name with a "/" as it is, a bare name
// looked up on PATH here, before the fork.
std::optional<std::string> program_path(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* env = std::getenv("PATH");
  std::string_view dirs = env ? env : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    // An empty entry means the current folder: /usr/bin::/bin tries /usr/bin/ffmpeg, ./ffmpeg and
    // /bin/ffmpeg in that order.
    auto colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

// In the child between fork and exec: only system calls. Reports a failure
// through `report` (close-on-exec, so a successful exec closes it silently).
[[noreturn]] void exec_child(const char* path, char* const* argv, int out, int err, const std::vector<int>& pass,
                             const std::vector<int>& extra, int report, pid_t parent) {
  auto fail = [&](int e) {
    while (::write(report, &e, sizeof e) < 0 && errno == EINTR) {
    }
    ::_exit(127);
  };
  // Killed with the host, whichever way it ends.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
  // The host may have ended between fork and prctl; the death signal would then never come, so the
  // child leaves by itself.
  if (::getppid() != parent) ::_exit(127);
  ::setpgid(0, 0);
  // The signal mask and ignored signals survive exec, so both are reset before the new program
  // starts.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int s = 1; s < NSIG; ++s) ::signal(s, SIG_DFL);
  int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null < 0) fail(errno);
  if (::dup2(null, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) fail(errno);
  for (std::size_t i = 0; i < pass.size(); ++i)
    if (::dup2(pass[i], static_cast<int>(3 + i)) < 0) fail(errno);
  for (std::size_t i = 0; i < extra.size(); ++i)
    if (::dup2(extra[i], static_cast<int>(3 + pass.size() + i)) < 0) fail(errno);
  // Everything else the process holds stays out of the child.
  const auto first = static_cast<unsigned>(3 + pass.size() + extra.size());
  const auto keep = static_cast<unsigned>(report);  // close-on-exec: it goes with a successful exec
  // spawn() placed the report pipe at or above first, so the range is closed in two pieces around
  // it. With first at 5 and report at 9, this closes 5 to 8 and the next call everything from 10
  // up.
  if (keep > first) ::close_range(first, keep - 1, 0);
  ::close_range(keep + 1, ~0u, 0);
  ::execv(path, argv);
  fail(errno);
  ::_exit(127);
}

}  // namespace

Subprocess::Subprocess(std::unique_ptr<State> state) : state_(std::move(state)) {}
Subprocess::Subprocess(Subprocess&&) noexcept = default;
Subprocess& Subprocess::operator=(Subprocess&&) noexcept = default;
Subprocess::~Subprocess() = default;

std::expected<Subprocess, SpawnFailure> Subprocess::spawn(std::string_view program, std::span<const std::string> args,
                                                          std::size_t stderr_keep) {
  SpawnOptions options;
  options.stderr_keep = stderr_keep;
  return spawn(program, args, options);
}

std::expected<Subprocess, SpawnFailure> Subprocess::spawn(std::string_view program, std::span<const std::string> args,
                                                          const SpawnOptions& options) {
  auto fail = [](int e) { return std::unexpected(SpawnFailure{e, errno_text(e)}); };
  // Only an early way out; the deciding test is repeated under the group's lock when the child is
  // registered.
  if (options.group && options.group->stopped()) return fail(ECANCELED);
  std::string program_text(program);
  auto path = program_path(program_text);
  if (!path) return fail(ENOENT);
  auto out = make_pipe();
  if (!out) return fail(out.error());
  auto err = make_pipe();
  if (!err) return fail(err.error());
  auto report = make_pipe();
  if (!report) return fail(report.error());
  std::vector<std::pair<shell::UniqueFd, shell::UniqueFd>> extra;
  for (std::size_t i = 0; i < options.extra_outputs; ++i) {
    auto pipe = make_pipe();
    if (!pipe) return fail(pipe.error());
    extra.push_back(std::move(*pipe));
  }
  if (options.pipe_size > 0) {
    // A capacity the system refuses (above its limit) leaves the default one.
    (void)::fcntl(out->first.get(), F_SETPIPE_SZ, options.pipe_size);
    for (auto& pipe : extra) (void)::fcntl(pipe.first.get(), F_SETPIPE_SZ, options.pipe_size);
  }
  // Copies above every number the child assigns, so no dup2 there overwrites
  // a descriptor still to be placed.
  const int floor = static_cast<int>(3 + options.pass_fds.size() + extra.size());
  std::vector<shell::UniqueFd> held;
  std::vector<int> pass;
  for (int fd : options.pass_fds) {
    int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, floor);
    if (copy < 0) return fail(errno);
    held.emplace_back(copy);
    pass.push_back(copy);
  }
  std::vector<shell::UniqueFd*> ends = {&out->second, &err->second, &report->second};
  for (auto& pipe : extra) ends.push_back(&pipe.second);
  for (auto* end : ends) {
    if (end->get() < floor) {
      int moved = ::fcntl(end->get(), F_DUPFD_CLOEXEC, floor);
      if (moved < 0) return fail(errno);
      end->reset(moved);
    }
  }
  std::vector<int> extra_ends;
  for (auto& pipe : extra) extra_ends.push_back(pipe.second.get());

  // Built before the fork because the child must not allocate: another thread may hold the
  // allocator's lock at that moment. The pointers refer to program_text and args, and execv needs
  // the closing null.
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(program_text.data());
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  auto state = std::make_unique<State>(options.stderr_keep);
  state->deadline = std::chrono::steady_clock::now() + options.time_limit;
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return fail(errno);
  if (pid == 0)
    exec_child(path->c_str(), argv.data(), out->second.get(), err->second.get(), pass, extra_ends, report->second.get(),
               parent);
  ::setpgid(pid, pid);  // also here: a kill may come before the child has run
  state->pid = pid;
  // The parent has to drop its write ends: while one stayed open, the read of the report pipe
  // below and later reads of the outputs would never see an end.
  out->second.reset();
  err->second.reset();
  report->second.reset();
  for (auto& pipe : extra) pipe.second.reset();
  held.clear();
  int child_errno = 0;
  ssize_t got = 0;
  do {
    got = ::read(report->first.get(), &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);
  // A whole int is the errno of a step that failed in the child; an end without bytes is taken as
  // a successful exec. The failed child is reaped here, and pid returns to -1 so that nothing
  // signals the number later.
  if (got == static_cast<ssize_t>(sizeof child_errno)) {
    (void)state->reap();
    state->pid = -1;
    return fail(child_errno);
  }
  state->out = std::move(out->first);
  for (auto& pipe : extra) state->extra.push_back(std::move(pipe.first));
  if (options.group) {
    state->group = options.group;
    State* raw = state.get();
    state->member.kill = [raw] { raw->kill_child(); };
    // Registration and the stopped test share one lock with stop(): either stop() finds the member
    // in the list, or this code sees stopped_ and kills the child itself. The caller still gets a
    // Subprocess and learns of the kill from finish().
    std::lock_guard lock(options.group->mutex_);
    options.group->members_.push_back(&state->member);
    if (options.group->stopped_) raw->kill_child();
  }
  state->start_drain(std::move(err->first));
  return Subprocess(std::move(state));
}

std::expected<std::size_t, std::string> Subprocess::read_some(std::span<std::uint8_t> buffer) {
  // A moved-from object, or one whose pipe finish() has closed, reads as ended output rather than
  // as an error.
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
    // The remaining buffer is not empty here, so 0 can only mean the end of output; the caller
    // sees a short count, not an error.
    if (*n == 0) break;
    filled += *n;
  }
  return filled;
}

std::expected<Finished, std::string> Subprocess::finish() {
  if (!state_ || state_->finished) return std::unexpected("the child was already finished");
  // Set before any work, so an attempt that fails below also uses up the one call.
  state_->finished = true;
  Finished done;
  if (state_->out) {
    std::uint8_t chunk[16384];
    // Standard output is read out before the wait, since a child blocked on a full pipe would not
    // exit.
    for (;;) {
      auto n = read_some(chunk);
      if (!n || *n == 0) break;
      done.unread_stdout += *n;
    }
    state_->out.reset();
  }
  // The extra outputs are closed unread; whatever is wanted from them has to be read before
  // finish().
  state_->extra.clear();
  auto reaped = state_->reap();
  // After the join no other thread touches err_tail or timed_out, so both are read below without
  // the lock.
  state_->join_drain();
  if (!reaped) return std::unexpected(reaped.error());
  done.status = state_->status;
  done.timed_out = state_->timed_out;
  state_->err_tail.trim();
  done.stderr_truncated = state_->err_tail.truncated();
  done.stderr_bytes = state_->err_tail.take();
  return done;
}

void Subprocess::kill() {
  if (state_) state_->kill_child();
}

// Keeps the old number after reaping, when the system may give it to another process; signal the
// child through kill() instead.
pid_t Subprocess::pid() const { return state_ ? state_->pid : -1; }

int Subprocess::output_fd(std::size_t index) const {
  if (!state_) return -1;
  if (index == 0) return state_->out ? state_->out.get() : -1;
  if (index > state_->extra.size() || !state_->extra[index - 1]) return -1;
  return state_->extra[index - 1].get();
}

std::expected<Captured, SpawnFailure> run_capture(std::string_view program, std::span<const std::string> args,
                                                  std::size_t stdout_limit, std::size_t stderr_keep) {
  SpawnOptions options;
  options.stderr_keep = stderr_keep;
  return run_capture(program, args, stdout_limit, options);
}

std::expected<Captured, SpawnFailure> run_capture(std::string_view program, std::span<const std::string> args,
                                                  std::size_t stdout_limit, const SpawnOptions& options) {
  auto child = Subprocess::spawn(program, args, options);
  if (!child) return std::unexpected(child.error());
  Captured result;
  std::uint8_t chunk[65536];
  for (;;) {
    auto n = child->read_some(chunk);
    if (!n || *n == 0) break;
    // With a limit of 100, 90 bytes stored and 25 just read, room is 10: 10 are kept and 15
    // counted as excess. Reading goes on past the limit so that the child does not block; a limit
    // of 0 keeps nothing.
    std::size_t room = stdout_limit - std::min(stdout_limit, result.stdout_bytes.size());
    std::size_t keep = std::min(room, *n);
    result.stdout_bytes.append(reinterpret_cast<const char*>(chunk), keep);
    result.stdout_excess += *n - keep;
  }
  auto done = child->finish();
  if (!done) return std::unexpected(SpawnFailure{ECHILD, done.error()});
  result.status = done->status;
  result.timed_out = done->timed_out;
  result.stdout_excess += done->unread_stdout;
  result.stderr_bytes = std::move(done->stderr_bytes);
  result.stderr_truncated = done->stderr_truncated;
  return result;
}

std::string last_lines(std::string_view bytes, std::size_t count) {
  std::string text = shell::valid_utf8(bytes);
  // These views point into text, which therefore has to live until the result is joined.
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
  // Seven lines with a count of 5 start at index 2; with fewer lines than count, all are returned.
  std::size_t first = lines.size() > count ? lines.size() - count : 0;
  std::string out;
  for (std::size_t k = first; k < lines.size(); ++k) {
    if (k != first) out.push_back('\n');
    out.append(lines[k]);
  }
  return out;
}

}  // namespace video_trim
