// Child processes for the host's ffmpeg callers: started without a shell, stdin
// from /dev/null, stdout and stderr as pipes. The error output is drained by a
// thread of its own from the start, so a chatty child never blocks on a full
// pipe while the caller reads (or ignores) its standard output. Every child has
// a wall-clock limit after which it is killed (SIGKILL) and reaped, and it is
// killed too when the host process ends, however it ends. That last signal is
// tied to the thread that started the child, so start children only from a
// thread that waits for them (the blocking pools, the probe workers).
#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace video_trim {

// Why a child could not be started.
struct SpawnFailure {
  int error_number = 0;  // errno of the failed start
  std::string message;   // the system's description ("No such file or directory")
  bool not_found() const;
};

struct ExitStatus {
  int code = -1;   // exit code when the child exited, otherwise -1
  int signal = 0;  // terminating signal, otherwise 0
  bool success() const { return signal == 0 && code == 0; }
  // "exit code: 1" or "signal: 9"
  std::string to_string() const;
};

// What the error output drain keeps: the last bytes, enough for any tail or a
// short probe's whole output, while a long chatty run stays bounded.
inline constexpr std::size_t kDefaultStderrKeep = 4 * 1024 * 1024;

// The limit of a child that names none: nothing the host starts runs longer.
inline constexpr std::chrono::milliseconds kDefaultTimeLimit = std::chrono::hours(1);

// Children that end together: stop() kills every member still running, and
// no child starts in the group after it. Shared between threads.
class ChildGroup {
 public:
  void stop();
  bool stopped() const;

 private:
  friend class Subprocess;
  struct Member;
  mutable std::mutex mutex_;
  bool stopped_ = false;
  std::vector<Member*> members_;
};

struct SpawnOptions {
  std::size_t stderr_keep = kDefaultStderrKeep;
  std::chrono::milliseconds time_limit = kDefaultTimeLimit;
  // Open descriptors the child gets as 3, 4, … (a file the host opened and
  // checked, so the child never resolves its path again).
  std::vector<int> pass_fds;
  // Further output pipes the child gets after the passed descriptors (as
  // 3 + pass_fds.size(), …), for a second output such as "pipe:4".
  std::size_t extra_outputs = 0;
  // When above 0, the capacity asked for every output pipe (F_SETPIPE_SZ), so
  // a writer runs ahead of a reader that is busy for a while.
  int pipe_size = 0;
  std::shared_ptr<ChildGroup> group;  // may be null
};

struct Finished {
  ExitStatus status;
  bool timed_out = false;           // killed at its time limit
  std::string stderr_bytes;         // the last kept bytes of the error output
  bool stderr_truncated = false;    // earlier error output was dropped
  std::uint64_t unread_stdout = 0;  // standard output bytes nobody asked for, read and dropped
};

class Subprocess {
 public:
  // `program` with a "/" is started as named; a bare name is looked up on PATH.
  // argv[0] is `program`, followed by `args` as separate arguments.
  static std::expected<Subprocess, SpawnFailure> spawn(std::string_view program, std::span<const std::string> args,
                                                       const SpawnOptions& options);
  static std::expected<Subprocess, SpawnFailure> spawn(std::string_view program, std::span<const std::string> args,
                                                       std::size_t stderr_keep = kDefaultStderrKeep);

  Subprocess(Subprocess&&) noexcept;
  Subprocess& operator=(Subprocess&&) noexcept;
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;
  // A child still running is killed and reaped.
  ~Subprocess();

  // Reads what standard output has now (blocks until at least one byte or its
  // end); 0 at the end. Interrupted reads are retried; the text is strerror's.
  std::expected<std::size_t, std::string> read_some(std::span<std::uint8_t> buffer);
  // Fills `buffer` unless standard output ends first; returns the bytes placed.
  std::expected<std::size_t, std::string> read_exact(std::span<std::uint8_t> buffer);

  // Reads and counts the rest of standard output, waits for the exit and for
  // the error drain. Once only; a second call fails.
  std::expected<Finished, std::string> finish();

  // Sends SIGKILL if the child has not been reaped yet; finish() still reaps.
  void kill();
  pid_t pid() const;
  // The read end of output `index`: 0 is standard output, 1… the extra
  // outputs. Owned by this object; -1 once closed or when there is none.
  int output_fd(std::size_t index) const;

 private:
  struct State;
  explicit Subprocess(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

struct Captured {
  ExitStatus status;
  bool timed_out = false;
  std::string stdout_bytes;         // at most the asked limit
  std::uint64_t stdout_excess = 0;  // bytes beyond the limit, read and dropped
  std::string stderr_bytes;
  bool stderr_truncated = false;
};

inline constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

// Runs a child to its end (or its time limit), both outputs drained concurrently.
std::expected<Captured, SpawnFailure> run_capture(std::string_view program, std::span<const std::string> args,
                                                  std::size_t stdout_limit, const SpawnOptions& options);
std::expected<Captured, SpawnFailure> run_capture(std::string_view program, std::span<const std::string> args,
                                                  std::size_t stdout_limit = kNoLimit,
                                                  std::size_t stderr_keep = kDefaultStderrKeep);

// The last `count` lines of a child's output as text: decoded as UTF-8 with
// U+FFFD for invalid bytes, split at line feeds (a carriage return before one
// is dropped, a final line feed makes no empty line), joined with line feeds.
std::string last_lines(std::string_view bytes, std::size_t count = 5);

}  // namespace video_trim
