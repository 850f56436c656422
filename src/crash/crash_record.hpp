// The native crash record: one small JSON file in the application data folder
// that the last unrecoverable error leaves behind, and that the page collects on
// a later start (take_pending_native_crash in crash/crash_record_body.hpp).
//
// Unrecoverable errors are shell::panic, std::terminate (uncaught exceptions
// included) and the fatal signals SIGSEGV, SIGABRT, SIGBUS, SIGFPE and SIGILL.
// Every one of them replaces the record; the process then ends as it would have
// without the hook.
//
// A panic's location is its source file and line. The others have none, so
// their location says where instead: the cause, the thread and the host's own
// frames. The crash path starts no process, so it writes the frames as offsets
// into the executable with the build they belong to:
//   signal SIGSEGV at address 0x7ffd8656dff8 on thread "velmora-task" (tid 4242)
//   #3 velmora+0x1a2b3c (and 56 more frames of it)
//   frames of build e94b9643e02d92713369b112861b15e6593dd110
// and the next start of the same build symbolises them with addr2line when it
// is installed, before the page gets the record:
//   #3 auth_http::parse(std::string_view) at src/auth_http/x.cpp:12 (and 56 more frames of it)
//       (inlined by) auth_http::handle(…) at src/auth_http/y.cpp:40
// cut to what the page forwards (4,000 characters). Fatal signals are handled
// on the thread's alternate signal stack (shell::begin_host_thread), so a stack
// overflow is recorded too.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace crash {

inline constexpr std::string_view kPendingNativeCrashFile = "pending-native-crash.json";

// The record's exact text: {"kind":"host_panic","location":"<file>:<line>","timestampMs":<ms>}.
std::string native_crash_record_text(std::string_view file, unsigned line, std::int64_t timestamp_ms);

// Installs the crash hook for the whole process: chains into the shell's panic
// hook slot (the previous hook runs after the record is written), the
// terminate handler and the fatal signal handlers. `record_path` is resolved
// once here, never inside a crash. Meant to run once per process; a later call
// only points the hook at a new path.
void install_native_crash_hook(const std::filesystem::path& record_path);

}  // namespace crash
