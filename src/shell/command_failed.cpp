/*
 * Joins a command's name and the failure's reason into one text.
 */
#include "shell/command_failed.hpp"

namespace shell {

std::string command_failed(std::string_view command, std::string_view what) {
  return "Command " + std::string(command) + " failed: " + std::string(what);
}

}  // namespace shell
