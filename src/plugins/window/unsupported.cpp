/*
 * Builds two kinds of plugin around one fallback handler: a table without entries sends its
 * commands straight to not_supported, while the resources table picks out close first and leaves
 * the rest to that handler.
 */
#include "plugins/window/unsupported.hpp"

#include <fmt/format.h>

#include <utility>

#include "plugins/fs/fs_plugin.hpp"
#include "plugins/call_args.hpp"
#include "plugins/window/window_plugin.hpp"
#include "shell/command_table.hpp"

namespace plugins {
namespace {

void not_supported(shell::AppHandle&, shell::Invoke& call) { call.resolver.reject(std::string(kNotSupported)); }

// Every command of the plugins that mean nothing on this desktop.
constexpr shell::CommandTable<> kUnsupportedTable{{}, not_supported};

void close(shell::AppHandle& app, shell::Invoke& call) {
  auto rid = u64_arg(call, "rid");
  // The call gets exactly one answer: a rid that cannot be read gives u64_arg's own error, an id
  // close_fs_handle does not accept gives the not-found text, and otherwise the answer is null.
  if (!rid)
    call.resolver.reject(rid.error());
  else if (!close_fs_handle(app, *rid))
    call.resolver.reject(fmt::format("resource not found: {}", *rid));
  else
    call.resolver.resolve(shell::Json(nullptr));
}

constexpr shell::CommandEntry<> kResourceCommands[] = {
    {"close", shell::Runs::Now, close},
};
constexpr shell::CommandTable kResourcesTable{kResourceCommands, not_supported};

}  // namespace

shell::Plugin unsupported_plugin(std::string name) {
  shell::Plugin plugin;
  plugin.name = std::move(name);
  shell::take_commands(plugin, kUnsupportedTable);
  return plugin;
}

shell::Plugin resources_plugin() {
  shell::Plugin plugin;
  plugin.name = "resources";
  shell::take_commands(plugin, kResourcesTable);
  return plugin;
}

}  // namespace plugins
