#include "mobile/orientation.hpp"

#include "shell/app.hpp"

namespace mobile {

shell::Plugin orientation_plugin() {
  shell::Plugin plugin;
  plugin.name = "orientation";
  plugin.setup = [](shell::AppHandle&) -> std::expected<void, std::string> { return {}; };
  plugin.handler = [](shell::AppHandle&, shell::Invoke& call) {
    if (call.command != "lock_landscape" && call.command != "unlock_orientation") return false;
    call.resolver.resolve(shell::Json());
    return true;
  };
  return plugin;
}

}  // namespace mobile
