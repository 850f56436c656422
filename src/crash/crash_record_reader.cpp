// The reader of the crash record's text, apart from the file and hook code so
// it can be tried on its own.
#include <fmt/format.h>

#include "crash/crash_record_body.hpp"

namespace crash {

using commands::CommandResult;

CommandResult read_native_crash_record(std::string_view text) {
  auto value = shell::parse_json_bounded(text, shell::json_limits::kCrashRecord);
  if (!value) return std::unexpected(fmt::format("Invalid pending native crash record: {}", value.error()));
  return std::move(*value);
}

}  // namespace crash
