/*
 * Registers one command, which reads `rid` and asks the file plugin to close the handle with that
 * id. An id that cannot be read and one that is not found are rejected with different texts, and
 * success answers null. Other command names go to the table's fallback, not_supported.
 */
#include "plugins/resources/resources_plugin.hpp"

#include <fmt/format.h>

#include "plugins/call_args.hpp"
#include "plugins/fs/fs_plugin.hpp"
#include "plugins/unsupported/unsupported_plugin.hpp"
#include "shell/command_table.hpp"

namespace plugins {
namespace {

void close(shell::AppHandle& app, shell::Invoke& call) {
  auto rid = u64_arg(call, "rid");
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

shell::Plugin resources_plugin() {
  shell::Plugin plugin;
  plugin.name = "resources";
  shell::take_commands(plugin, kResourcesTable);
  return plugin;
}

}  // namespace plugins
