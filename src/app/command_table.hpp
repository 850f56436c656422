// The program's command table: every page call that is not addressed to a
// plugin arrives here, is found by its name and either runs at once on the
// calling (main) thread or as a detached task on the shared task runtime.
#pragma once
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "shell/app.hpp"
#include "shell/invoke.hpp"

namespace app {

enum class Runs { Now, Task };

// Reads the call's arguments, runs the body and answers through the resolver.
using CommandRunner = void (*)(shell::AppHandle& app, shell::Invoke& call);

struct CommandEntry {
  std::string_view name;
  Runs runs;
  CommandRunner run;
};

class CommandTable {
 public:
  constexpr explicit CommandTable(std::span<const CommandEntry> entries) : entries_(entries) {
    for (const auto& e : entries_) {
      if (shortest_ == 0 || e.name.size() < shortest_) shortest_ = e.name.size();
      if (e.name.size() > longest_) longest_ = e.name.size();
    }
  }

  // Exact, case-sensitive byte comparison with the names of the same length;
  // a name outside the table's length range is refused without comparing.
  const CommandEntry* find(std::string_view name) const;

  // False when the name is not in the table; the call is then left untouched
  // for the shell to refuse. True when taken: a Now command has answered
  // already, a Task command is moved into a task and answers later.
  bool dispatch(shell::AppHandle& app, shell::Invoke& call) const;

  constexpr std::span<const CommandEntry> entries() const { return entries_; }
  constexpr std::size_t shortest() const { return shortest_; }
  constexpr std::size_t longest() const { return longest_; }

 private:
  std::span<const CommandEntry> entries_;
  std::size_t shortest_ = 0;
  std::size_t longest_ = 0;
};

// The 31 commands of the program.
const CommandTable& app_command_table();

// The handler the shell is given: app_command_table().dispatch.
bool app_invoke_handler(shell::AppHandle& app, shell::Invoke& call);

}  // namespace app
