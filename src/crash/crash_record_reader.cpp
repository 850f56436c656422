// The reader of the crash record's text, apart from the file and hook code so
// it can be tried on its own.
#include <fmt/format.h>

#include "crash/crash_record_body.hpp"

namespace crash {

using commands::CommandResult;

CommandResult read_native_crash_record(std::string_view text) {
  shell::Json value;
  try {
    value = shell::Json::parse(text);
  } catch (const shell::Json::exception& e) {
    return std::unexpected(fmt::format("Invalid pending native crash record: {}", e.what()));
  }
  return value;
}

}  // namespace crash
