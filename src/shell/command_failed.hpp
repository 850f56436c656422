// The answer to a call whose body ended by throwing: the call must not hang.
#pragma once
#include <string>
#include <string_view>

namespace shell {

// "Command <command> failed: <what>"
std::string command_failed(std::string_view command, std::string_view what);

}  // namespace shell
