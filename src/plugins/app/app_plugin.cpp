#include "plugins/app/app_plugin.hpp"

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "plugins/path/answer.hpp"
#include "plugins/sql/call_args.hpp"
#include "shell/app.hpp"

namespace plugins::app {
namespace {

struct Listeners {
  std::mutex mutex;
  std::set<std::pair<std::string, std::uint64_t>> registered;
};

std::shared_ptr<Listeners> listeners(const shell::AppHandle& app) {
  auto state = app.try_state<Listeners>();
  if (!state) {
    app.manage(std::make_shared<Listeners>());
    state = app.try_state<Listeners>();
  }
  return state;
}

// Installed packages put the program under /usr; anything else is a build or a copy.
shell::Json bundle_type() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.string().starts_with("/usr/")) return "deb";
  return nullptr;
}

JsonResult run(const shell::AppHandle& app, const shell::Invoke& call) {
  const auto& cmd = call.command;
  const auto& ctx = app.context();
  if (cmd == "version") return shell::Json(ctx.version);
  if (cmd == "name") return shell::Json(ctx.product_name);
  if (cmd == "identifier") return shell::Json(ctx.identifier);
  if (cmd == "shell_version") return shell::Json(std::string(kShellVersion));
  if (cmd == "bundle_type") return bundle_type();
  if (cmd == "supports_multiple_windows") return shell::Json(true);
  auto event = string_arg(call, "event");
  if (!event) return std::unexpected(event.error());
  auto handler = u64_arg(call, "handler");
  if (!handler) return std::unexpected(handler.error());
  auto all = listeners(app);
  std::lock_guard lock(all->mutex);
  if (cmd == "register_listener")
    all->registered.emplace(*event, *handler);
  else
    all->registered.erase({*event, *handler});
  return shell::Json(nullptr);
}

}  // namespace
}  // namespace plugins::app

namespace plugins {

shell::Plugin app_plugin() {
  shell::Plugin plugin;
  plugin.name = "app";
  plugin.handler = [](shell::AppHandle& app, shell::Invoke& call) {
    static const std::set<std::string, std::less<>> known = {"version",           "name",
                                                             "identifier",        "shell_version",
                                                             "bundle_type",       "supports_multiple_windows",
                                                             "register_listener", "remove_listener"};
    if (!known.contains(call.command)) return false;
    answer(call.resolver, app::run(app, call));
    return true;
  };
  return plugin;
}

}  // namespace plugins
