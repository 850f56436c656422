#include "plugins/process/process_plugin.hpp"

#include <climits>
#include <string>

#include "plugins/path/answer.hpp"
#include "shell/runtime.hpp"

namespace plugins {

shell::Plugin process_plugin(ProcessControl control) {
  if (!control.exit) control.exit = [](const shell::AppHandle& app, int code) { app.exit(code); };
  if (!control.restart) control.restart = [](const shell::AppHandle& app) { app.restart(); };
  shell::Plugin plugin;
  plugin.name = "process";
  plugin.handler = [control](shell::AppHandle& app, shell::Invoke& call) {
    if (call.command == "restart") {
      call.resolver.resolve(shell::Json(nullptr));
      // After the answer, which is itself delivered through the main loop.
      shell::post_to_main([control, app] { control.restart(app); });
      return true;
    }
    if (call.command == "exit") {
      int code = 0;
      auto it = call.args.is_object() ? call.args.find("code") : call.args.end();
      if (it != call.args.end() && !it->is_null()) {
        if (!it->is_number_integer() || it->get<std::int64_t>() < INT_MIN || it->get<std::int64_t>() > INT_MAX) {
          call.resolver.reject(std::string("invalid args `code` for command `exit`: invalid type, expected i32"));
          return true;
        }
        code = static_cast<int>(it->get<std::int64_t>());
      }
      call.resolver.resolve(shell::Json(nullptr));
      shell::post_to_main([control, app, code] { control.exit(app, code); });
      return true;
    }
    return false;
  };
  return plugin;
}

}  // namespace plugins
