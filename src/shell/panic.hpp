// Unrecoverable errors. panic() reports, runs the installed hook (the crash
// record writer chains itself in here) and ends the process with status 101.
#pragma once
#include <functional>
#include <source_location>
#include <string>
#include <string_view>

namespace shell {

struct PanicInfo {
  std::string message;
  std::string file;
  unsigned line = 0;
};

using PanicHook = std::function<void(const PanicInfo&)>;

// Installs `hook` and returns the previous one, so a new hook can call it.
PanicHook take_and_set_panic_hook(PanicHook hook);

[[noreturn]] void panic(std::string_view message, std::source_location where = std::source_location::current());

// Gives the calling thread an alternate signal stack of its own, unless it has
// one already, so that a fatal signal on it (a stack overflow too) can still be
// recorded. Freed when the thread ends.
void ensure_signal_stack();

// First call in every thread the host starts: names the thread (crash records
// show the name; the first 15 bytes are kept) and gives it a signal stack. Only
// the first call in a thread names it.
void begin_host_thread(const char* name);

}  // namespace shell
