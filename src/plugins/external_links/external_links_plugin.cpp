/*
 * Opens an address in the user's default program after three steps in order: refuse a named
 * program, read the address, and check it against the scopes. The launch itself is handed over as
 * a blocking job that later answers the call. The launcher is chosen once, when the plugin is
 * built, and passed to the handler through the command table.
 */
#include "plugins/external_links/external_links_plugin.hpp"

#include <string>

#include "acl/scope_check.hpp"
#include "plugins/answer.hpp"
#include "plugins/call_args.hpp"
#include "shell/app.hpp"
#include "shell/command_table.hpp"

namespace plugins {
namespace {

// What the launcher opens: web, mail and phone addresses.
const shell::CommandScope& openable() {
  static const shell::CommandScope scope{
      {{{"url", "http://*"}}, {{"url", "https://*"}}, {{"url", "mailto:*"}}, {{"url", "tel:*"}}}, {}};
  return scope;
}

using Launcher = std::shared_ptr<opener::Launcher>;

void open_address(const Launcher& launcher, shell::AppHandle&, shell::Invoke& call) {
  // A "with" that is absent or null means the default program; any other value is refused.
  auto with = call.args.is_object() ? call.args.find("with") : call.args.end();
  if (with != call.args.end() && !with->is_null())
    return call.resolver.reject(std::string("opening with a named program is not supported"));
  auto address = string_arg(call, "path");
  if (!address) return call.resolver.reject(address.error());
  if (auto ok = acl::check_open_url(*address, call.scope, openable()); !ok) return call.resolver.reject(ok.error());
  // Launcher and address are captured by value, so the job does not depend on this function's
  // locals.
  answer_blocking(call, [launcher, address = *address]() -> JsonResult {
    auto r = launcher->open_uri(address);
    if (!r) return std::unexpected(r.error());
    return shell::Json(nullptr);
  });
}

constexpr shell::CommandEntry<Launcher> kCommands[] = {
    {"open", shell::Runs::Now, open_address},
};
constexpr shell::CommandTable kTable{kCommands};

}  // namespace

shell::Plugin external_links_plugin(std::shared_ptr<opener::Launcher> launcher) {
  if (!launcher) launcher = opener::gio_launcher();
  shell::Plugin plugin;
  plugin.name = "shell";
  shell::take_commands(plugin, kTable, std::move(launcher));
  return plugin;
}

}  // namespace plugins
