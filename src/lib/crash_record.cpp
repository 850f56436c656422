#include "lib/crash_record.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "auth_http/private_files.hpp"
#include "auth_http/utf8.hpp"
#include "lib/bodies/crash_record.hpp"
#include "shell/panic.hpp"

namespace lib {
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

std::size_t text_length(const char* text) {
  std::size_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

void format_record(Out& out, const char* file, std::size_t file_length, std::uint64_t line, std::uint64_t ms) {
  out.put("{\"kind\":\"host_panic\",\"location\":\"");
  out.put_json_escaped(file, file_length);
  out.put(':');
  out.put_unsigned(line);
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

// The record of a crash without a source location: the location names its cause.
void write_cause_record(const char* cause) {
  char buffer[512];
  Out out{buffer, sizeof buffer};
  format_record(out, cause, text_length(cause), 0, now_ms());
  write_record(buffer, out.size);
}

const char* signal_cause(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "signal SIGSEGV";
    case SIGABRT:
      return "signal SIGABRT";
    case SIGBUS:
      return "signal SIGBUS";
    case SIGFPE:
      return "signal SIGFPE";
    case SIGILL:
      return "signal SIGILL";
    default:
      return "signal";
  }
}

void on_fatal_signal(int sig, siginfo_t* info, void* context) {
  if (!(sig == SIGABRT && g_terminating.load())) write_cause_record(signal_cause(sig));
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
  write_cause_record("std::terminate");
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

void install_signal_handlers() {
  // A stack overflow leaves no stack to run the handler on; give the
  // installing (main) thread a spare one.
  static char alternate_stack[64 * 1024];
  stack_t stack{};
  stack.ss_sp = alternate_stack;
  stack.ss_size = sizeof alternate_stack;
  ::sigaltstack(&stack, nullptr);

  for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(kFatalSignals[i], &action, &g_previous_actions[i]);
  }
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

  auto text = auth_http::read_whole_file(path);
  if (!text) return std::unexpected(fmt::format("Failed to read pending native crash: {}", text.error()));
  if (!auth_http::is_valid_utf8(*text))
    return std::unexpected(std::string("Failed to read pending native crash: stream did not contain valid UTF-8"));

  // Gone before it is parsed, so a damaged record fails once and not forever.
  ::unlink(path.c_str());
  return read_native_crash_record(*text);
}

}  // namespace lib
