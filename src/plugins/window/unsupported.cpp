#include "plugins/window/unsupported.hpp"

#include <fmt/format.h>

#include <utility>

#include "plugins/fs/fs_plugin.hpp"
#include "plugins/sql/call_args.hpp"
#include "plugins/window/window_plugin.hpp"

namespace plugins {

shell::Plugin unsupported_plugin(std::string name) {
  shell::Plugin plugin;
  plugin.name = std::move(name);
  plugin.handler = [](shell::AppHandle&, shell::Invoke& call) {
    call.resolver.reject(std::string(kNotSupported));
    return true;
  };
  return plugin;
}

shell::Plugin resources_plugin() {
  shell::Plugin plugin;
  plugin.name = "resources";
  plugin.handler = [](shell::AppHandle& app, shell::Invoke& call) {
    if (call.command != "close") {
      call.resolver.reject(std::string(kNotSupported));
      return true;
    }
    auto rid = u64_arg(call, "rid");
    if (!rid)
      call.resolver.reject(rid.error());
    else if (!close_fs_handle(app, *rid))
      call.resolver.reject(fmt::format("resource not found: {}", *rid));
    else
      call.resolver.resolve(shell::Json(nullptr));
    return true;
  };
  return plugin;
}

}  // namespace plugins
