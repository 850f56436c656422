#include "plugins/unsupported/unsupported_plugin.hpp"

#include <utility>

#include "shell/command_table.hpp"

namespace plugins {
namespace {

// Every command of the plugins that mean nothing on this desktop.
constexpr shell::CommandTable<> kUnsupportedTable{{}, not_supported};

}  // namespace

void not_supported(shell::AppHandle&, shell::Invoke& call) { call.resolver.reject(std::string(kNotSupported)); }

shell::Plugin unsupported_plugin(std::string name) {
  shell::Plugin plugin;
  plugin.name = std::move(name);
  shell::take_commands(plugin, kUnsupportedTable);
  return plugin;
}

}  // namespace plugins
