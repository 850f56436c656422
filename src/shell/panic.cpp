#include "shell/panic.hpp"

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
}  // namespace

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
