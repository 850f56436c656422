// Body of the crash-record command: returns and deletes the record of the last
// panic. Runs on the main thread with small file operations only.
#pragma once
#include "commands/command_records.hpp"
#include "shell/app.hpp"

namespace crash {

// The stored record's JSON value, or null when there is none.
commands::CommandResult take_pending_native_crash(const shell::AppHandle& app);

// The record's text (valid UTF-8) as the JSON value the page gets, or the
// "Invalid pending native crash record: …" failure.
commands::CommandResult read_native_crash_record(std::string_view text);

}  // namespace crash
