/*
 * Builds a plugin whose two command names share one handler, which resolves the call with null
 * before it returns.
 */
#include "mobile/orientation.hpp"

#include "shell/app.hpp"
#include "shell/command_table.hpp"

namespace mobile {
namespace {

// The desktop window keeps its shape: both answer at once.
void no_op(shell::AppHandle&, shell::Invoke& call) { call.resolver.resolve(shell::Json()); }

constexpr shell::CommandEntry<> kCommands[] = {
    {"lock_landscape", shell::Runs::Now, no_op},
    {"unlock_orientation", shell::Runs::Now, no_op},
};
// Static storage keeps the entries and the table alive after `orientation_plugin` has returned.
constexpr shell::CommandTable kTable{kCommands};

}  // namespace

shell::Plugin orientation_plugin() {
  shell::Plugin plugin;
  plugin.name = "orientation";
  plugin.setup = [](shell::AppHandle&) -> std::expected<void, std::string> { return {}; };
  shell::take_commands(plugin, kTable);
  return plugin;
}

}  // namespace mobile
