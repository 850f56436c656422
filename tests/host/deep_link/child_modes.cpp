// What the test binary does when it runs as a child: the deep-link plugin's
// start-up and `get_current`, or the single-instance plugin's setup step as a
// later launch would run it.
#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

#include "app/deep_link_forwarding.hpp"
#include "host/deep_link/support.hpp"
#include "plugins/deep_link/deep_link_plugin.hpp"
#include "plugins/single_instance/single_instance_plugin.hpp"

namespace deep_link_test {

shell::Json app_plugin_config() {
  std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/config/app.json");
  std::stringstream text;
  text << in.rdbuf();
  auto config = shell::Json::parse(text.str(), nullptr, false);
  if (config.is_discarded() || !config.contains("plugins")) return shell::Json::object();
  return config["plugins"];
}

namespace {

[[noreturn]] void run_get_current() {
  auto app = bare_app(app_plugin_config());
  auto plugin = plugins::deep_link_plugin();
  std::uint64_t heard = 0;
  app.listen("deep-link://new-url", [&heard](const shell::Json&) { ++heard; });
  if (!plugin.setup(app)) std::_Exit(2);
  shell::Json answer;
  shell::Invoke call{.command = "get_current",
                     .args = shell::Json::object(),
                     .body = {},
                     .raw_body = false,
                     .origin = {},
                     .scope = {},
                     .webview = nullptr,
                     .resolver = shell::Resolver([&answer](bool ok, shell::InvokeResponse value) {
                       answer = ok ? std::get<shell::Json>(value) : shell::Json("rejected");
                     })};
  if (!plugin.handler(app, call)) std::_Exit(3);
  std::printf("%s\n", shell::Json{{"current", answer}, {"heard", heard}}.dump().c_str());
  std::fflush(stdout);
  std::_Exit(0);
}

[[noreturn]] void run_second_launch() {
  auto app = bare_app();
  auto plugin = plugins::single_instance_plugin([](shell::AppHandle&, std::vector<std::string>, std::string) {});
  // Hands over and ends the process with 0, or returns when this copy runs on.
  if (!plugin.setup(app)) std::_Exit(2);
  std::_Exit(3);
}

// The running copy: the plugin's own listener, its hand-over to the main loop
// and the program's callback; prints each "deep-link" event, then "done".
[[noreturn]] void run_primary() {
  ::alarm(20);  // never outlive a test that stopped waiting for it
  auto app = bare_app();
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  app.listen("deep-link", [](const shell::Json& link) {
    std::printf("%s\n", link.dump().c_str());
    std::fflush(stdout);
  });
  auto plugin =
      plugins::single_instance_plugin([loop](shell::AppHandle& handle, std::vector<std::string> argv, std::string cwd) {
        app::on_second_instance(handle, std::move(argv), std::move(cwd));
        std::printf("done\n");
        std::fflush(stdout);
        g_main_loop_quit(loop);
      });
  if (!plugin.setup(app)) std::_Exit(2);
  std::printf("ready\n");
  std::fflush(stdout);
  g_main_loop_run(loop);
  std::_Exit(0);
}

const bool kChildMode = [] {
  const char* mode = std::getenv("VELMORA_TEST_CHILD");
  if (mode == nullptr) return false;
  const std::string_view m(mode);
  if (m == "get_current") run_get_current();
  if (m == "second_launch") run_second_launch();
  if (m == "primary") run_primary();
  std::_Exit(100);
}();

}  // namespace
}  // namespace deep_link_test
