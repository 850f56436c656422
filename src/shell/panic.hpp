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

}  // namespace shell
