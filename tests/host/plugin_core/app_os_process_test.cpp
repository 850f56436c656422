/*
 * Checks the os, app and process plugins by handing them commands in-process and comparing the
 * JSON answers. The os cases feed a made-up environment to the locale parser and compare the
 * platform facts with what the machine itself reports. The app cases write values into the app's
 * context and expect the plugin to hand them back. The process case replaces restart and exit with
 * counters, so the test program survives, and then turns the GLib main loop until both counters
 * have moved.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "host/plugin_sql/plugin_call.hpp"
#include "plugins/app/app_plugin.hpp"
#include "plugins/os/os_plugin.hpp"
#include "plugins/process/process_plugin.hpp"

namespace {

using plugin_test::Json;

TEST(OsPlugin, LocaleTagsFromTheEnvironment) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::string> tag;
  };
  // LC_ALL wins over LC_MESSAGES, which wins over LANG, and an empty variable counts as unset. The
  // codeset and the @modifier are dropped and the underscore becomes a hyphen, so de_DE.UTF-8@euro
  // gives de-DE. C and POSIX name no language and give no tag.
  const Case cases[] = {
      {{{"LANG", "en_US.UTF-8"}}, "en-US"},
      {{{"LANG", "de_DE.UTF-8@euro"}}, "de-DE"},
      {{{"LANG", "nb_NO.UTF-8"}, {"LC_MESSAGES", "sv_SE"}}, "sv-SE"},
      {{{"LANG", "fr_FR"}, {"LC_MESSAGES", "sv_SE"}, {"LC_ALL", "fi_FI.UTF-8"}}, "fi-FI"},
      {{{"LANG", "pt"}}, "pt"},
      {{{"LANG", "C.UTF-8"}}, std::nullopt},
      {{{"LC_ALL", "POSIX"}}, std::nullopt},
      {{{"LC_ALL", ""}, {"LANG", "es_ES.UTF-8"}}, "es-ES"},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Absent names return null, as getenv does. The returned pointer stays valid because the map
    // lives in the case table.
    auto tag = plugins::os::locale_tag([&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    });
    EXPECT_EQ(tag, c.tag) << c.env.size();
  }
}

TEST(OsPlugin, FixedFactsOfThisPlatform) {
  auto app = plugin_test::make_app();
  auto plugin = plugins::os_plugin();
  struct utsname u {};
  ASSERT_EQ(uname(&u), 0);
  const std::pair<const char*, Json> cases[] = {
      {"platform", "linux"}, {"os_type", "linux"}, {"family", "unix"}, {"exe_extension", ""}, {"arch", u.machine}};
  for (const auto& [cmd, want] : cases)
    EXPECT_EQ(plugin_test::call(app, plugin, cmd, Json::object()).value, want) << cmd;
  // The version is this machine's VERSION_ID, as its os-release file states it.
  std::ifstream release("/etc/os-release");
  // VERSION_ID= is 11 characters long, so the value starts at index 11. A quoted value such as
  // "24.04" then loses its first and last character.
  std::string line, want;
  while (std::getline(release, line))
    if (line.starts_with("VERSION_ID=")) want = line.substr(11);
  if (want.size() >= 2 && want.front() == '"') want = want.substr(1, want.size() - 2);
  auto version = plugin_test::call(app, plugin, "version", Json::object());
  ASSERT_TRUE(version.ok);
  // A release file without VERSION_ID leaves nothing to compare, so then only the success of the
  // call is checked.
  if (!want.empty()) {
    EXPECT_EQ(version.value, Json(want));
  }
}

TEST(AppPlugin, FactsComeFromTheContext) {
  auto app = plugin_test::make_app();
  app.core()->context.product_name = "Velmora";
  app.core()->context.version = "2.4.1";
  auto plugin = plugins::app_plugin();
  EXPECT_EQ(plugin_test::call(app, plugin, "name", Json::object()).value, Json("Velmora"));
  EXPECT_EQ(plugin_test::call(app, plugin, "version", Json::object()).value, Json("2.4.1"));
  EXPECT_EQ(plugin_test::call(app, plugin, "identifier", Json::object()).value, Json(plugin_test::kIdentifier));
  EXPECT_EQ(plugin_test::call(app, plugin, "supports_multiple_windows", Json::object()).value, Json(true));
  EXPECT_EQ(plugin_test::call(app, plugin, "shell_version", Json::object()).value, Json("1.0.0"));
  auto bundle = plugin_test::call(app, plugin, "bundle_type", Json::object());
  EXPECT_TRUE(bundle.ok && bundle.value.is_null());  // the test binary is not installed under /usr
  EXPECT_TRUE(plugin_test::call(app, plugin, "register_listener", {{"event", "back-button"}, {"handler", 3}}).ok);
  EXPECT_TRUE(plugin_test::call(app, plugin, "remove_listener", {{"event", "back-button"}, {"handler", 3}}).ok);
  EXPECT_EQ(
      plugin_test::call(app, plugin, "register_listener", {{"event", "back-button"}}).value,
      Json("invalid args `handler` for command `register_listener`: command register_listener missing required key "
           "handler"));
}

TEST(ProcessPlugin, RestartAndExitAnswerFirstThenAct) {
  // The code starts at -1, a value the test never sends, so a callback that did not run cannot
  // look like a real exit.
  std::atomic<int> exits{0}, restarts{0}, last_code{-1};
  plugins::ProcessControl control{.exit = [&](const shell::AppHandle&, int code) { ++exits, last_code = code; },
                                  .restart = [&](const shell::AppHandle&) { ++restarts; }};
  auto app = plugin_test::make_app();
  auto plugin = plugins::process_plugin(control);
  EXPECT_TRUE(plugin_test::call(app, plugin, "restart", Json::object()).ok);
  EXPECT_TRUE(plugin_test::call(app, plugin, "exit", {{"code", 3}}).ok);
  // The string code must be refused while the arguments are read, which is why exits is still
  // expected to be 1 below.
  EXPECT_EQ(plugin_test::call(app, plugin, "exit", {{"code", "x"}}).value,
            Json("invalid args `code` for command `exit`: invalid type: string \"x\", expected i32"));
  // The actions may come after the answers. Up to 200 turns, with a 10 ms sleep on each idle one,
  // bound the wait at about two seconds.
  for (int i = 0; i < 200 && (restarts == 0 || exits == 0); ++i)
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(restarts, 1);
  EXPECT_EQ(exits, 1);
  EXPECT_EQ(last_code, 3);
}

}  // namespace
