// The one form of a command table, for the program's commands and for every
// plugin's: a constant list of names, each with where it runs and the function
// that reads the call's arguments and answers it, and the dispatcher that
// finds a call's name in the list.
#pragma once
#include <cstddef>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "shell/app.hpp"
#include "shell/command_failed.hpp"
#include "shell/invoke.hpp"
#include "shell/plugin.hpp"
#include "shell/runtime.hpp"

namespace shell {

// Now: on the calling (main) thread, answered or handed on before dispatch
// returns. Task: as a detached task on the shared task runtime.
enum class Runs { Now, Task };

// `Bound` is what a plugin was built with (its launcher, its limits), handed to
// every command of its table; a table without such state leaves it void.
template <class Bound>
struct CommandRun {
  using type = void (*)(const Bound& bound, AppHandle& app, Invoke& call);
};
template <>
struct CommandRun<void> {
  using type = void (*)(AppHandle& app, Invoke& call);
};

template <class Bound = void>
struct CommandEntry {
  using Run = typename CommandRun<Bound>::type;
  std::string_view name;
  Runs runs;
  Run run;
};

template <class Bound = void>
class CommandTable {
 public:
  using Entry = CommandEntry<Bound>;
  using Run = typename Entry::Run;

  // Built while compiling, so a name given twice fails the build. `rest`, when
  // given, takes every name outside the table (a plugin whose other commands
  // all answer one refusal); without it such a name is left to the shell.
  consteval explicit CommandTable(std::span<const Entry> entries, Run rest = nullptr) : entries_(entries), rest_(rest) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      const auto& e = entries_[i];
      // A missing body is caught when the command is called: comparing a
      // function's address with null is no constant under the sanitizers.
      if (e.name.empty()) throw "a command needs a name";
      for (std::size_t j = 0; j < i; ++j)
        if (entries_[j].name == e.name) throw "a command table names a command twice";
      if (shortest_ == 0 || e.name.size() < shortest_) shortest_ = e.name.size();
      if (e.name.size() > longest_) longest_ = e.name.size();
    }
  }

  // Exact, case-sensitive byte comparison with the names of the same length;
  // a name outside the table's length range is refused without comparing.
  constexpr const Entry* find(std::string_view name) const {
    if (name.size() < shortest_ || name.size() > longest_) return nullptr;
    for (const auto& entry : entries_)
      if (entry.name.size() == name.size() && entry.name == name) return &entry;
    return nullptr;
  }

  // False when the name is neither in the table nor taken by `rest`; the call
  // is then left untouched for the shell to refuse. True when taken: a Now
  // command has answered or handed the call on already, a Task command is
  // moved into a task and answers later. A body that throws still answers.
  bool dispatch(AppHandle& app, Invoke& call) const requires std::is_void_v<Bound> {
    return dispatch_with(app, call, [](Run run, AppHandle& a, Invoke& c) { run(a, c); });
  }
  template <class B = Bound>
  bool dispatch(const B& bound, AppHandle& app, Invoke& call) const
      requires(!std::is_void_v<Bound> && std::is_same_v<B, Bound>) {
    return dispatch_with(app, call, [bound](Run run, AppHandle& a, Invoke& c) { run(bound, a, c); });
  }

  constexpr std::span<const Entry> entries() const { return entries_; }
  constexpr std::size_t shortest() const { return shortest_; }
  constexpr std::size_t longest() const { return longest_; }

 private:
  template <class Call>
  bool dispatch_with(AppHandle& app, Invoke& call, Call invoke) const {
    const Entry* entry = find(call.command);
    if (entry == nullptr) {
      if (rest_ == nullptr) return false;
      run_guarded(call.command, rest_, invoke, app, call);
      return true;
    }
    if (entry->runs == Runs::Now) {
      run_guarded(entry->name, entry->run, invoke, app, call);
      return true;
    }
    // Detached: nobody waits for the task and nobody can cancel it.
    TaskRuntime::instance().spawn(
        [app, call = std::move(call), name = entry->name, run = entry->run, invoke = std::move(invoke)]() mutable {
          run_guarded(name, run, invoke, app, call);
        });
    return true;
  }

  // The exception never reaches the runtime's worker loop or the GTK main loop.
  template <class Call>
  static void run_guarded(std::string_view name, Run run, const Call& invoke, AppHandle& app, Invoke& call) {
    if (run == nullptr) {
      call.resolver.reject(command_failed(name, "no body"));
      return;
    }
    try {
      invoke(run, app, call);
    } catch (const std::exception& e) {
      call.resolver.reject(command_failed(name, e.what()));
    } catch (...) {
      call.resolver.reject(command_failed(name, "unknown exception"));
    }
  }

  std::span<const Entry> entries_;
  Run rest_ = nullptr;
  std::size_t shortest_ = 0;
  std::size_t longest_ = 0;
};

template <class Bound, std::size_t N>
CommandTable(const CommandEntry<Bound> (&)[N]) -> CommandTable<Bound>;
template <class Bound, std::size_t N>
CommandTable(const CommandEntry<Bound> (&)[N], typename CommandEntry<Bound>::Run) -> CommandTable<Bound>;

// A plugin's handler: the dispatcher of its command table, whose names it also
// lists (the table lives as long as the program).
inline void take_commands(Plugin& plugin, const CommandTable<>& table) {
  plugin.handler = [&table](AppHandle& app, Invoke& call) { return table.dispatch(app, call); };
  plugin.commands.clear();
  for (const auto& e : table.entries()) plugin.commands.push_back(e.name);
}

template <class Bound>
void take_commands(Plugin& plugin, const CommandTable<Bound>& table, Bound bound) {
  plugin.handler = [&table, bound = std::move(bound)](AppHandle& app, Invoke& call) {
    return table.dispatch(bound, app, call);
  };
  plugin.commands.clear();
  for (const auto& e : table.entries()) plugin.commands.push_back(e.name);
}

}  // namespace shell
