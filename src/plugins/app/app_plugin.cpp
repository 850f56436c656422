/*
 * Answers the page's questions about the application from its context, from constants and from the
 * path of the running program. Each command in the table answers at once through `answer_now`,
 * which passes the body's value or error to the resolver. The two listener commands also share a
 * set kept in the app's state and guarded by its own mutex.
 */
#include "plugins/app/app_plugin.hpp"

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "plugins/answer.hpp"
#include "plugins/call_args.hpp"
#include "shell/app.hpp"
#include "shell/command_table.hpp"

namespace plugins::app {
namespace {

struct Listeners {
  std::mutex mutex;
  // Keyed by event and handler together, so one handler number can be held for several events.
  std::set<std::pair<std::string, std::uint64_t>> registered;
};

// Creates the set on first use. It is read back after `manage`, so the caller gets the instance
// the app holds and not the local one.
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
  // The link names the running program: "/usr/bin/x" gives "deb", "/home/me/x" gives null, and so
  // does a link that cannot be read.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.string().starts_with("/usr/")) return "deb";
  return nullptr;
}

using shell::Runs;

JsonResult version(const shell::AppHandle& app, const shell::Invoke&) { return shell::Json(app.context().version); }
JsonResult name(const shell::AppHandle& app, const shell::Invoke&) { return shell::Json(app.context().product_name); }
JsonResult identifier(const shell::AppHandle& app, const shell::Invoke&) {
  return shell::Json(app.context().identifier);
}
JsonResult shell_version(const shell::AppHandle&, const shell::Invoke&) {
  return shell::Json(std::string(kShellVersion));
}
JsonResult bundle_type_of(const shell::AppHandle&, const shell::Invoke&) { return bundle_type(); }
JsonResult supports_multiple_windows(const shell::AppHandle&, const shell::Invoke&) { return shell::Json(true); }

template <bool Add>
JsonResult listener(const shell::AppHandle& app, const shell::Invoke& call) {
  auto event = string_arg(call, "event");
  if (!event) return std::unexpected(event.error());
  auto handler = u64_arg(call, "handler");
  if (!handler) return std::unexpected(handler.error());
  // Both arguments have been read by now, so a call with a bad one is refused without touching the
  // set.
  auto all = listeners(app);
  std::lock_guard lock(all->mutex);
  // A set ignores repeats: registering the same pair twice keeps one entry, and a single removal
  // clears it. Removing an unknown pair changes nothing and still answers null.
  if (Add)
    all->registered.emplace(*event, *handler);
  else
    all->registered.erase({*event, *handler});
  return shell::Json(nullptr);
}

constexpr shell::CommandEntry<> kCommands[] = {
    {"version", Runs::Now, answer_now<version>},
    {"name", Runs::Now, answer_now<name>},
    {"identifier", Runs::Now, answer_now<identifier>},
    {"shell_version", Runs::Now, answer_now<shell_version>},
    {"bundle_type", Runs::Now, answer_now<bundle_type_of>},
    {"supports_multiple_windows", Runs::Now, answer_now<supports_multiple_windows>},
    {"register_listener", Runs::Now, answer_now<listener<true>>},
    {"remove_listener", Runs::Now, answer_now<listener<false>>},
};
constexpr shell::CommandTable kTable{kCommands};

}  // namespace
}  // namespace plugins::app

namespace plugins {

shell::Plugin app_plugin() {
  shell::Plugin plugin;
  plugin.name = "app";
  shell::take_commands(plugin, app::kTable);
  return plugin;
}

}  // namespace plugins
