#include "shell/panic.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace shell {
namespace {
std::mutex hook_mutex;
PanicHook& hook_slot() {
  static PanicHook hook;
  return hook;
}

// Room for the crash handler's own frames, the unwinder and a spawned
// symboliser's start; below it a guard page, so an overflow here faults
// instead of writing into whatever lies next.
constexpr std::size_t kSignalStackSize = 128 * 1024;

struct ThreadSignalStack {
  void* mapping = nullptr;
  std::size_t mapping_size = 0;
  bool named = false;
  ~ThreadSignalStack() {
    if (mapping == nullptr) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    ::munmap(mapping, mapping_size);
  }
};
thread_local ThreadSignalStack signal_stack;
}  // namespace

void ensure_signal_stack() {
  if (signal_stack.mapping != nullptr) return;
  stack_t current{};
  // One given by someone else (a sanitizer runtime, the main thread's earlier
  // install) stays: it is already big enough for their handler and ours.
  if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;
  const auto page = static_cast<std::size_t>(std::max(4096L, ::sysconf(_SC_PAGESIZE)));
  const std::size_t size = std::max<std::size_t>(kSignalStackSize, static_cast<std::size_t>(SIGSTKSZ)) + page;
  void* mapping = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mapping == MAP_FAILED) return;
  ::mprotect(mapping, page, PROT_NONE);
  stack_t stack{};
  stack.ss_sp = static_cast<char*>(mapping) + page;
  stack.ss_size = size - page;
  if (::sigaltstack(&stack, nullptr) != 0) {
    ::munmap(mapping, size);
    return;
  }
  signal_stack.mapping = mapping;
  signal_stack.mapping_size = size;
}

void begin_host_thread(const char* name) {
  if (!signal_stack.named) {
    signal_stack.named = true;
    char shortened[16] = {};
    for (std::size_t i = 0; i + 1 < sizeof shortened && name[i] != '\0'; ++i) shortened[i] = name[i];
    ::pthread_setname_np(::pthread_self(), shortened);
  }
  ensure_signal_stack();
}

PanicHook take_and_set_panic_hook(PanicHook hook) {
  std::lock_guard lock(hook_mutex);
  auto previous = std::move(hook_slot());
  hook_slot() = std::move(hook);
  return previous;
}

void panic(std::string_view message, std::source_location where) {
  PanicInfo info{std::string(message), where.file_name(), where.line()};
  std::fprintf(stderr, "panicked at %s:%u:\n%.*s\n", info.file.c_str(), info.line, static_cast<int>(message.size()),
               message.data());
  std::fflush(stderr);
  PanicHook hook;
  {
    std::lock_guard lock(hook_mutex);
    hook = hook_slot();
  }
  if (hook) hook(info);
  std::_Exit(101);
}

}  // namespace shell
