/*
 * Serves the page's event commands by reading the event name from the arguments and then either
 * changing what the calling view listens to or emitting through the app. The commands are listed
 * in a constant table that is handed to the plugin when it is built, and they keep no state here.
 */
#include "plugins/event/event_plugin.hpp"

#include <optional>
#include <string>

#include "shell/app.hpp"
#include "shell/command_table.hpp"
#include "shell/webview.hpp"

namespace plugins {
namespace {

using shell::Json;

// A missing name and one that is not a string give the same empty result, which both handlers
// reject before touching anything else.
std::optional<std::string> event_name(const Json& args) {
  auto it = args.find("event");
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

template <bool Listen>
void listen_cmd(shell::AppHandle&, shell::Invoke& call) {
  auto name = event_name(call.args);
  if (!name) return call.resolver.reject(std::string("missing event name"));
  if (call.webview) {
    if (Listen)
      call.webview->add_listened(*name);
    else
      call.webview->remove_listened(*name);
  }
  // Reached without a view too: the handler is still echoed back, or null if none was given.
  call.resolver.resolve(Json(call.args.value("handler", Json())));
}

// emit and emit_to alike: every listener hears it.
void emit_cmd(shell::AppHandle& app, shell::Invoke& call) {
  auto name = event_name(call.args);
  if (!name) return call.resolver.reject(std::string("missing event name"));
  app.emit(*name, call.args.value("payload", Json()));
  call.resolver.resolve(Json());
}

using shell::Runs;

constexpr shell::CommandEntry<> kEventCommands[] = {
    {"listen", Runs::Now, listen_cmd<true>},
    {"unlisten", Runs::Now, listen_cmd<false>},
    {"emit", Runs::Now, emit_cmd},
    {"emit_to", Runs::Now, emit_cmd},
};
constexpr shell::CommandTable kEventTable{kEventCommands};

}  // namespace

shell::Plugin event_plugin() {
  shell::Plugin p;
  p.name = "event";
  shell::take_commands(p, kEventTable);
  return p;
}

}  // namespace plugins
