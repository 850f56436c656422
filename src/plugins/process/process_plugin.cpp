/*
 * Lets the page end or restart the application through the two functions in ProcessControl. Both
 * commands settle the page's call first and only then post the action to the main loop, so these
 * two steps must stay in that order.
 */
#include "plugins/process/process_plugin.hpp"

#include <climits>
#include <string>

#include "commands/args.hpp"
#include "plugins/answer.hpp"
#include "shell/command_table.hpp"
#include "shell/runtime.hpp"

namespace plugins {
namespace {

using shell::Runs;

void restart(const ProcessControl& control, shell::AppHandle& app, shell::Invoke& call) {
  call.resolver.resolve(shell::Json(nullptr));
  // After the answer, which is itself delivered through the main loop.
  shell::post_to_main([control, app] { control.restart(app); });
}

void exit(const ProcessControl& control, shell::AppHandle& app, shell::Invoke& call) {
  auto given = commands::read_arg<std::optional<std::int32_t>>(call, "code");
  // A code that cannot be read rejects the call and leaves the application running; a missing one
  // gives 0.
  if (!given) return call.resolver.reject(std::move(given.error()));
  int code = given->value_or(0);
  call.resolver.resolve(shell::Json(nullptr));
  shell::post_to_main([control, app, code] { control.exit(app, code); });
}

constexpr shell::CommandEntry<ProcessControl> kCommands[] = {
    {"restart", Runs::Now, restart},
    {"exit", Runs::Now, exit},
};
constexpr shell::CommandTable kTable{kCommands};

}  // namespace

shell::Plugin process_plugin(ProcessControl control) {
  // Each empty function gets its own default, so a caller may replace just one, and the commands
  // do not run into an empty std::function, which would throw.
  if (!control.exit) control.exit = [](const shell::AppHandle& app, int code) { app.exit(code); };
  if (!control.restart) control.restart = [](const shell::AppHandle& app) { app.restart(); };
  shell::Plugin plugin;
  plugin.name = "process";
  shell::take_commands(plugin, kTable, std::move(control));
  return plugin;
}

}  // namespace plugins
