#include "crash/crash_record.hpp"

#include <execinfo.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <vector>

#include "auth_http/private_files.hpp"
#include "crash/crash_record_body.hpp"
#include "shell/panic.hpp"
#include "shell/text.hpp"

namespace crash {

using commands::CommandResult;

namespace {

// Everything the crash paths read lives in static storage, filled at install
// time: inside a signal handler nothing may allocate, lock or format.
constexpr std::size_t kPathCapacity = PATH_MAX + 1;
char g_record_path[kPathCapacity];
std::atomic<bool> g_path_ready{false};
// Set by the terminate handler, so that the abort that follows it does not
// replace the record it has just written.
std::atomic<bool> g_terminating{false};
std::terminate_handler g_previous_terminate = nullptr;

constexpr int kFatalSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
struct sigaction g_previous_actions[sizeof(kFatalSignals) / sizeof(kFatalSignals[0])];

std::mutex g_install_mutex;
bool g_installed = false;

// A fixed buffer that drops what does not fit; only plain loops, so it is safe
// in a signal handler.
struct Out {
  char* data;
  std::size_t capacity;
  std::size_t size = 0;
  void put(char c) {
    if (size < capacity) data[size++] = c;
  }
  void put(const char* text) {
    for (; *text != '\0'; ++text) put(*text);
  }
  void put_unsigned(std::uint64_t value) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (n > 0) put(digits[--n]);
  }
  // JSON string content: quotes, backslashes and control characters escaped.
  void put_json_escaped(const char* text, std::size_t length) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < length; ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      switch (c) {
        case '"':
          put("\\\"");
          break;
        case '\\':
          put("\\\\");
          break;
        case '\b':
          put("\\b");
          break;
        case '\f':
          put("\\f");
          break;
        case '\n':
          put("\\n");
          break;
        case '\r':
          put("\\r");
          break;
        case '\t':
          put("\\t");
          break;
        default:
          if (c < 0x20) {
            put("\\u00");
            put(kHex[c >> 4]);
            put(kHex[c & 0xF]);
          } else {
            put(static_cast<char>(c));
          }
      }
    }
  }
};

void format_record(Out& out, const char* file, std::size_t file_length, std::uint64_t line, std::uint64_t ms) {
  out.put("{\"kind\":\"host_panic\",\"location\":\"");
  out.put_json_escaped(file, file_length);
  out.put(':');
  out.put_unsigned(line);
  out.put("\",\"timestampMs\":");
  out.put_unsigned(ms);
  out.put('}');
}

// The same record for a crash that has no source line: `location` is the text.
void format_location_record(Out& out, const char* location, std::size_t length, std::uint64_t ms) {
  out.put("{\"kind\":\"host_panic\",\"location\":\"");
  out.put_json_escaped(location, length);
  out.put("\",\"timestampMs\":");
  out.put_unsigned(ms);
  out.put('}');
}

// Wall clock in whole milliseconds since 1970; 0 before it. clock_gettime is
// async-signal-safe.
std::uint64_t now_ms() {
  struct timespec ts {};
  if (::clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

// open/write/close only. Every failure is ignored and no folder is created.
void write_record(const char* text, std::size_t length) {
  if (!g_path_ready.load(std::memory_order_acquire)) return;
  const int saved_errno = errno;
  const int fd = ::open(g_record_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) {
    std::size_t done = 0;
    while (done < length) {
      const ssize_t n = ::write(fd, text + done, length - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }
  errno = saved_errno;
}

// ---- where a crash happened -------------------------------------------------
// The thread, the signal and a backtrace of the host's own frames (those in
// the executable), symbolised by addr2line when it is installed. All fixed at
// install time, so the crash path only reads.
char g_exe_path[kPathCapacity];
const char* g_exe_name = "";
std::uintptr_t g_exe_bias = 0;  // load address of the (position-independent) executable
std::uintptr_t g_exe_low = 0, g_exe_high = 0;

constexpr int kMaxFrames = 64;
constexpr int kMaxHostFrames = 40;
constexpr int kSymboliseBudgetMs = 5000;
// The page forwards the location as a report's stack, which keeps 4,000
// characters: frames past this are left out rather than cut.
constexpr std::size_t kLocationBudget = 3900;
// Static, not on the (small, alternate) signal stack; one crashing thread at a
// time uses them (g_owner).
std::atomic<long> g_owner{0};
void* g_frames[kMaxFrames];
// The host's frames of one crash: addresses in the executable, their places in
// the whole backtrace and how many frames at the same address follow each.
struct HostFrames {
  std::uintptr_t pcs[kMaxHostFrames];
  int index[kMaxHostFrames];
  int repeats[kMaxHostFrames];  // further frames at the same address right after (a recursion)
  int count = 0;
};
HostFrames g_host;
char g_head[512];
char g_record[16 * 1024];
char g_bare[16 * 1024];
// The executable's GNU build id in hex, written under the bare frames so that
// the next start symbolises them only against the same build.
char g_build_id[2 * 64 + 1];

// The build id note among an object's program headers, as hex ("" when none).
void read_build_id(const struct dl_phdr_info* info, char* out, std::size_t capacity) {
  static constexpr char kHex[] = "0123456789abcdef";
  out[0] = '\0';
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_NOTE) continue;
    const auto* at = reinterpret_cast<const unsigned char*>(info->dlpi_addr + ph.p_vaddr);
    const unsigned char* end = at + ph.p_memsz;
    while (at + sizeof(ElfW(Nhdr)) <= end) {
      const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(at);
      const unsigned char* name = at + sizeof(ElfW(Nhdr));
      const unsigned char* desc = name + ((note->n_namesz + 3) & ~3u);
      if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0 &&
          desc + note->n_descsz <= end && 2 * note->n_descsz < capacity) {
        for (std::size_t b = 0; b < note->n_descsz; ++b) {
          out[2 * b] = kHex[desc[b] >> 4];
          out[2 * b + 1] = kHex[desc[b] & 0xF];
        }
        out[2 * note->n_descsz] = '\0';
        return;
      }
      at = desc + ((note->n_descsz + 3) & ~3u);
    }
  }
}

int find_executable(struct dl_phdr_info* info, std::size_t, void*) {
  // The first object is the executable itself.
  g_exe_bias = info->dlpi_addr;
  std::uintptr_t low = UINTPTR_MAX, high = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    low = std::min<std::uintptr_t>(low, info->dlpi_addr + ph.p_vaddr);
    high = std::max<std::uintptr_t>(high, info->dlpi_addr + ph.p_vaddr + ph.p_memsz);
  }
  if (high > low) g_exe_low = low, g_exe_high = high;
  read_build_id(info, g_build_id, sizeof g_build_id);
  return 1;
}

void prepare_backtraces() {
  const ssize_t n = ::readlink("/proc/self/exe", g_exe_path, kPathCapacity - 1);
  g_exe_path[n > 0 ? n : 0] = '\0';
  g_exe_name = g_exe_path;
  for (const char* c = g_exe_path; *c != '\0'; ++c)
    if (*c == '/') g_exe_name = c + 1;
  ::dl_iterate_phdr(find_executable, nullptr);
  // The unwinder loads itself on first use; not inside a crash.
  void* warm[2];
  (void)::backtrace(warm, 2);
}

void put_hex(Out& out, std::uintptr_t value) {
  static constexpr char kHex[] = "0123456789abcdef";
  char digits[20];
  int n = 0;
  do {
    digits[n++] = kHex[value & 0xF];
    value >>= 4;
  } while (value != 0);
  out.put("0x");
  while (n > 0) out.put(digits[--n]);
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGABRT:
      return "SIGABRT";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    default:
      return "signal";
  }
}

long current_tid() { return ::syscall(SYS_gettid); }

// "<cause> on thread "<name>" (tid <n>)"; the main thread is called main.
void put_head(Out& out, const char* cause, const siginfo_t* info) {
  out.put(cause);
  if (info != nullptr && (info->si_signo == SIGSEGV || info->si_signo == SIGBUS) && info->si_code > 0) {
    out.put(" at address ");
    put_hex(out, reinterpret_cast<std::uintptr_t>(info->si_addr));
  }
  const long tid = current_tid();
  char name[17] = {};
  if (tid == ::getpid()) {
    const char main_name[] = "main";
    for (std::size_t i = 0; i < sizeof main_name; ++i) name[i] = main_name[i];
  } else {
    ::prctl(PR_GET_NAME, name, 0, 0, 0);
  }
  out.put(" on thread \"");
  out.put(name);
  out.put("\" (tid ");
  out.put_unsigned(static_cast<std::uint64_t>(tid));
  out.put(")");
}

std::uintptr_t interrupted_pc(void* context) {
#if defined(__x86_64__)
  if (context != nullptr)
    return static_cast<std::uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  if (context != nullptr) return static_cast<std::uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.pc);
#endif
  return 0;
}

// The host's frames of the crashing thread, innermost first, from the
// interrupted instruction on (the handler's own frames left out).
int collect_host_frames(void* context, HostFrames& host) {
  const int count = ::backtrace(g_frames, kMaxFrames);
  const std::uintptr_t pc = interrupted_pc(context);
  int first = 0;
  if (pc != 0) {
    for (int i = 0; i < count; ++i) {
      if (reinterpret_cast<std::uintptr_t>(g_frames[i]) == pc) {
        first = i;
        break;
      }
    }
  } else {
    // No interrupted context (terminate): the leading frames in the executable
    // are this recorder's and the handler's own.
    auto in_executable = [](void* frame) {
      const auto address = reinterpret_cast<std::uintptr_t>(frame);
      return address >= g_exe_low && address < g_exe_high;
    };
    while (first < count && in_executable(g_frames[first])) ++first;
  }
  int n = 0;
  for (int i = first; i < count && n < kMaxHostFrames; ++i) {
    auto address = reinterpret_cast<std::uintptr_t>(g_frames[i]);
    if (address < g_exe_low || address >= g_exe_high) continue;
    // A return address points after its call; the call's own line is one byte back.
    if (i != first || pc == 0) address -= 1;
    // Kept as the offset into the executable, which is what a later start can symbolise.
    address -= g_exe_bias;
    if (n > 0 && host.pcs[n - 1] == address && host.index[n - 1] + host.repeats[n - 1] + 1 == i - first) {
      ++host.repeats[n - 1];
      continue;
    }
    host.pcs[n] = address;
    host.repeats[n] = 0;
    host.index[n] = i - first;
    ++n;
  }
  host.count = n;
  return n;
}

bool starts_with(const char* text, std::size_t length, const char* prefix) {
  std::size_t i = 0;
  for (; prefix[i] != '\0'; ++i)
    if (i >= length || text[i] != prefix[i]) return false;
  return true;
}

// Copies one line of addr2line's output ("function at /path/file.cpp:12"):
// template arguments of the function shown as <…>, the source path cut to the
// part from the source tree's "src/" (or "tests/") on.
void put_symbol_line(Out& out, const char* line, std::size_t length) {
  constexpr std::size_t kLongestLine = 200;
  const std::size_t kept = out.size;
  std::size_t i = 0;
  int angle = 0;
  while (i < length && out.size - kept < kLongestLine) {
    if (starts_with(line + i, length - i, " at /") || starts_with(line + i, length - i, " at ?")) {
      out.put(" at ");
      std::size_t path = i + 4, end = path, cut = path;
      while (end < length && line[end] != ':') ++end;
      for (std::size_t j = path; j < end; ++j) {
        if (starts_with(line + j, end - j, "/src/") || starts_with(line + j, end - j, "/tests/")) cut = j + 1;
      }
      for (i = cut; i < length; ++i) out.put(line[i]);
      return;
    }
    const char c = line[i++];
    // The brackets of operator<, <<, >, >>, -> and the like are the name's own.
    const bool after_operator = i >= 9 && starts_with(line + i - 9, length, "operator");
    const bool second_of_two = i >= 10 && starts_with(line + i - 10, length, "operator") &&
                               (line[i - 2] == '<' || line[i - 2] == '>' || line[i - 2] == '-');
    if ((c == '<' || c == '>') && (after_operator || second_of_two)) {
      if (angle == 0) out.put(c);
      continue;
    }
    if (c == '<') {
      if (angle++ == 0) out.put("<\xe2\x80\xa6>");
      continue;
    }
    if (c == '>' && angle > 0) {
      --angle;
      continue;
    }
    if (angle == 0) out.put(c);
  }
}

void put_repeats(Out& out, const HostFrames& host, int frame) {
  if (host.repeats[frame] == 0) return;
  out.put(" (and ");
  out.put_unsigned(static_cast<std::uint64_t>(host.repeats[frame]));
  out.put(" more frames of it)");
}

void put_bare_frame(Out& out, const HostFrames& host, int frame, const char* module) {
  out.put("\n#");
  out.put_unsigned(static_cast<std::uint64_t>(host.index[frame]));
  out.put(' ');
  out.put(module);
  out.put('+');
  put_hex(out, host.pcs[frame]);
  put_repeats(out, host, frame);
}

constexpr const char* kBuildLine = "\nframes of build ";

// One line per frame: where it was (the innermost inlined code) and, for code
// inlined there, the function it was inlined into; frames past `symbols` bare.
// Within the budget; what does not fit is counted. Bare frames end with the
// build they belong to.
void put_frames(Out& out, const HostFrames& host, const char* module, const char* symbols, std::size_t size) {
  std::size_t at = 0;
  int frame = 0;
  bool bare = false;
  while (frame < host.count) {
    if (out.size + 300 > kLocationBudget) {
      out.put("\n(");
      out.put_unsigned(static_cast<std::uint64_t>(host.count - frame));
      out.put(" more frames)");
      break;
    }
    if (at >= size) {
      put_bare_frame(out, host, frame++, module);
      bare = true;
      continue;
    }
    // The frame's lines: the first, then any " (inlined by) " ones.
    std::size_t end = at;
    while (end < size && symbols[end] != '\n') ++end;
    const std::size_t first = at, first_end = end;
    std::size_t last = first, last_end = first;
    at = end + 1;
    while (at < size && starts_with(symbols + at, size - at, " (inlined by) ")) {
      end = at;
      while (end < size && symbols[end] != '\n') ++end;
      last = at + 1;
      last_end = end;
      at = end + 1;
    }
    out.put("\n#");
    out.put_unsigned(static_cast<std::uint64_t>(host.index[frame]));
    out.put(' ');
    put_symbol_line(out, symbols + first, first_end - first);
    put_repeats(out, host, frame);
    if (last_end > last) {
      out.put("\n    ");
      put_symbol_line(out, symbols + last, last_end - last);
    }
    ++frame;
  }
  if (bare && g_build_id[0] != '\0') {
    out.put(kBuildLine);
    out.put(g_build_id);
  }
}

void write_location(const char* location, std::size_t length) {
  Out out{g_record, sizeof g_record};
  format_location_record(out, location, length, now_ms());
  write_record(g_record, out.size);
}

// The record of a crash without a source location: its cause, the thread and
// the host's frames as offsets into the executable. Written at once with the
// head only, then with the frames, so that a fault inside the unwinder still
// leaves the head. Nothing here starts a process (a sanitizer's interceptors
// and a heap fault's locks make that unsafe): the next start symbolises.
void write_where_record(const char* cause, const siginfo_t* info, void* context) {
  long expected = 0;
  const long tid = current_tid();
  if (!g_owner.compare_exchange_strong(expected, tid)) {
    if (expected == tid) return;  // a fault while recording: leave the record as it is
    // Another thread is recording the first crash and will end the process.
    struct timespec pause {
      30, 0
    };
    ::nanosleep(&pause, nullptr);
    return;
  }
  Out head{g_head, sizeof g_head};
  put_head(head, cause, info);
  write_location(g_head, head.size);

  if (collect_host_frames(context, g_host) == 0) return;
  Out raw{g_bare, sizeof g_bare};
  for (std::size_t i = 0; i < head.size; ++i) raw.put(g_head[i]);
  put_frames(raw, g_host, g_exe_name, nullptr, 0);
  write_location(g_bare, raw.size);
}

void on_fatal_signal(int sig, siginfo_t* info, void* context) {
  if (!(sig == SIGABRT && g_terminating.load())) {
    char cause[24];
    Out out{cause, sizeof cause - 1};
    out.put("signal ");
    out.put(signal_name(sig));
    cause[out.size] = '\0';
    write_where_record(cause, info, context);
  }
  for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
    if (kFatalSignals[i] != sig) continue;
    const struct sigaction& previous = g_previous_actions[i];
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
      previous.sa_sigaction(sig, info, context);
      return;
    }
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler != nullptr) {
      previous.sa_handler(sig);
      return;
    }
  }
  // End the way the process would have without us: the default action, raised
  // again once this handler returns and the signal is unblocked.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(sig, &fallback, nullptr);
  ::raise(sig);
}

[[noreturn]] void on_terminate() {
  g_terminating.store(true);
  write_where_record("std::terminate", nullptr, nullptr);
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

void install_signal_handlers() {
  // A stack overflow leaves no stack to run the handler on. The installing
  // (main) thread gets its spare one here; every thread the host starts gets
  // its own through shell::begin_host_thread.
  shell::ensure_signal_stack();
  prepare_backtraces();

  for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(kFatalSignals[i], &action, &g_previous_actions[i]);
  }
}

// ---- symbolised at the next start -------------------------------------------

std::optional<std::string> find_symboliser() {
  for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
    std::string candidate = std::string(dir) + "/addr2line";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// addr2line's lines for the offsets (one "function at file:line" per frame,
// inlined callers after it), or "" when it is missing, fails or takes too long.
std::string run_symboliser(const HostFrames& host) {
  auto tool = find_symboliser();
  if (!tool || g_exe_path[0] == '\0') return {};
  std::vector<std::string> args = {*tool, "-C", "-f", "-i", "-p", "-e", g_exe_path};
  for (int i = 0; i < host.count; ++i) args.push_back(fmt::format("0x{:x}", host.pcs[i]));
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  char locale[] = "LC_ALL=C";
  char* env[] = {locale, nullptr};

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t child = -1;
  const int spawned = ::posix_spawn(&child, tool->c_str(), &actions, nullptr, argv.data(), env);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string out;
  if (spawned == 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSymboliseBudgetMs);
    char buffer[4096];
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || out.size() > 256 * 1024) break;
      struct pollfd wait_for {
        fds[0], POLLIN, 0
      };
      const int ready = ::poll(&wait_for, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  ::close(fds[0]);
  return out;
}

// "#<n> <module>+0x<hex>" with an optional " (and <m> more frames of it)".
bool read_bare_frame(std::string_view line, std::string_view module, HostFrames& host) {
  if (host.count >= kMaxHostFrames || !line.starts_with("#")) return false;
  auto number = [&line](int base, std::uint64_t& value) {
    const char* end = line.data() + line.size();
    auto [ptr, ec] = std::from_chars(line.data(), end, value, base);
    if (ec != std::errc() || ptr == line.data()) return false;
    line.remove_prefix(static_cast<std::size_t>(ptr - line.data()));
    return true;
  };
  std::uint64_t index = 0, pc = 0, repeats = 0;
  line.remove_prefix(1);
  if (!number(10, index) || !line.starts_with(" ")) return false;
  line.remove_prefix(1);
  if (!line.starts_with(module) || !line.substr(module.size()).starts_with("+0x")) return false;
  line.remove_prefix(module.size() + 3);
  if (!number(16, pc)) return false;
  if (line.starts_with(" (and ")) {
    line.remove_prefix(6);
    if (!number(10, repeats) || line != " more frames of it)") return false;
  } else if (!line.empty()) {
    return false;
  }
  if (index > 1'000'000 || repeats > 1'000'000) return false;
  host.pcs[host.count] = static_cast<std::uintptr_t>(pc);
  host.index[host.count] = static_cast<int>(index);
  host.repeats[host.count] = static_cast<int>(repeats);
  ++host.count;
  return true;
}

// A location written by the fatal-signal path, with its frames symbolised when
// they belong to this very build; otherwise nothing (the text stays as it is).
std::optional<std::string> symbolised_location(std::string_view location) {
  {
    std::lock_guard lock(g_install_mutex);
    if (g_exe_path[0] == '\0') prepare_backtraces();
  }
  const std::string build_line = std::string(kBuildLine) + g_build_id;
  if (g_build_id[0] == '\0' || !location.ends_with(build_line)) return std::nullopt;
  location.remove_suffix(build_line.size());
  const auto head_end = location.find('\n');
  if (head_end == std::string_view::npos) return std::nullopt;
  const std::string_view head = location.substr(0, head_end);
  std::string_view rest = location.substr(head_end + 1);
  HostFrames host;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.starts_with("(") && line.ends_with(" more frames)")) continue;
    if (!read_bare_frame(line, g_exe_name, host)) return std::nullopt;
  }
  if (host.count == 0) return std::nullopt;
  const std::string symbols = run_symboliser(host);
  if (symbols.empty()) return std::nullopt;
  std::string text(sizeof g_record, '\0');
  Out out{text.data(), text.size()};
  for (char c : head) out.put(c);
  put_frames(out, host, g_exe_name, symbols.data(), symbols.size());
  text.resize(out.size);
  return text;
}

}  // namespace

std::string native_crash_record_text(std::string_view file, unsigned line, std::int64_t timestamp_ms) {
  std::string text(file.size() * 6 + 96, '\0');
  Out out{text.data(), text.size()};
  format_record(out, file.data(), file.size(), line, timestamp_ms < 0 ? 0 : static_cast<std::uint64_t>(timestamp_ms));
  text.resize(out.size);
  return text;
}

void install_native_crash_hook(const std::filesystem::path& record_path) {
  std::lock_guard lock(g_install_mutex);
  const std::string& path = record_path.native();
  g_path_ready.store(false, std::memory_order_release);
  if (path.size() < kPathCapacity) {
    for (std::size_t i = 0; i < path.size(); ++i) g_record_path[i] = path[i];
    g_record_path[path.size()] = '\0';
    g_path_ready.store(true, std::memory_order_release);
  }
  if (g_installed) return;
  g_installed = true;

  auto previous = std::make_shared<shell::PanicHook>();
  *previous = shell::take_and_set_panic_hook([previous](const shell::PanicInfo& info) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const std::string text = native_crash_record_text(info.file, info.line, ms < 0 ? 0 : ms);
    write_record(text.data(), text.size());
    if (*previous) (*previous)(info);
  });
  g_previous_terminate = std::set_terminate(on_terminate);
  install_signal_handlers();
}

CommandResult take_pending_native_crash(const shell::AppHandle& app) {
  auto data_dir = app.path().app_data_dir();
  if (!data_dir) return std::unexpected(fmt::format("Failed to resolve app data path: {}", data_dir.error()));
  const auto path = *data_dir / kPendingNativeCrashFile;

  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return shell::Json(nullptr);
  // The page can write here too: a file larger than any record is not read.
  const std::size_t limit = shell::json_limits::kCrashRecord.max_bytes;
  if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > limit) {
    ::unlink(path.c_str());
    return std::unexpected(fmt::format("Invalid pending native crash record: {}", shell::json_too_large(limit)));
  }

  auto text = auth_http::read_whole_file(path);
  if (!text) return std::unexpected(fmt::format("Failed to read pending native crash: {}", text.error()));
  if (!shell::is_valid_utf8(*text))
    return std::unexpected(std::string("Failed to read pending native crash: stream did not contain valid UTF-8"));

  // Gone before it is parsed, so a damaged record fails once and not forever.
  ::unlink(path.c_str());
  auto record = read_native_crash_record(*text);
  if (record && record->is_object()) {
    auto location = record->find("location");
    if (location != record->end() && location->is_string()) {
      if (auto symbolised = symbolised_location(location->get_ref<const std::string&>())) *location = *symbolised;
    }
  }
  return record;
}

}  // namespace crash
