/*
 * Handles the page's `open` command by passing an address to a launcher. The checks run in order
 * inside the handler, first `with`, then `path`, then the URL scope, and only an address that
 * passes them reaches the blocking pool, where the launcher is called and the answer is sent.
 */
#include "plugins/shell/shell_plugin.hpp"

#include <string>

#include "acl/scope_check.hpp"
#include "plugins/path/answer.hpp"
#include "plugins/sql/call_args.hpp"
#include "shell/app.hpp"

namespace plugins {
namespace {

// What the launcher opens: web, mail and phone addresses.
const shell::CommandScope& openable() {
  static const shell::CommandScope scope{
      {{{"url", "http://*"}}, {{"url", "https://*"}}, {{"url", "mailto:*"}}, {{"url", "tel:*"}}}, {}};
  return scope;
}

}  // namespace

shell::Plugin shell_plugin(std::shared_ptr<opener::Launcher> launcher) {
  if (!launcher) launcher = opener::gio_launcher();
  shell::Plugin plugin;
  plugin.name = "shell";
  plugin.handler = [launcher](shell::AppHandle&, shell::Invoke& call) {
    if (call.command != "open") return false;
    auto with = call.args.is_object() ? call.args.find("with") : call.args.end();
    // A null `with` counts as absent; any other value rejects the call.
    if (with != call.args.end() && !with->is_null()) {
      call.resolver.reject(std::string("opening with a named program is not supported"));
      return true;
    }
    auto address = string_arg(call, "path");
    if (!address) return call.resolver.reject(address.error()), true;
    if (auto ok = acl::check_open_url(*address, call.scope, openable()); !ok)
      return call.resolver.reject(ok.error()), true;
    // The task may outlive this handler, so it holds its own copy of the address and a share in
    // the launcher.
    answer_blocking(call, [launcher, address = *address]() -> JsonResult {
      auto r = launcher->open_uri(address);
      if (!r) return std::unexpected(r.error());
      return shell::Json(nullptr);
    });
    return true;
  };
  return plugin;
}

}  // namespace plugins
