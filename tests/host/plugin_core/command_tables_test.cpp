// Every plugin the app registers takes its commands through one command table:
// the names the page's grants reach are in the tables, the tables name nothing
// their manifests do not, and a name outside a table fails as it always has.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "acl/generated_grants.hpp"
#include "host/plugin_sql/plugin_call.hpp"
#include "mobile/app_review.hpp"
#include "mobile/orientation.hpp"
#include "mobile/push_notifications.hpp"
#include "plugins/app/app_plugin.hpp"
#include "plugins/deep_link/deep_link_plugin.hpp"
#include "plugins/dialog/dialog_plugin.hpp"
#include "plugins/event/event_plugin.hpp"
#include "plugins/external_links/external_links_plugin.hpp"
#include "plugins/fs/fs_plugin.hpp"
#include "plugins/http/http_plugin.hpp"
#include "plugins/opener/opener_plugin.hpp"
#include "plugins/os/os_plugin.hpp"
#include "plugins/path/path_ops.hpp"
#include "plugins/process/process_plugin.hpp"
#include "plugins/resources/resources_plugin.hpp"
#include "plugins/single_instance/single_instance_plugin.hpp"
#include "plugins/sql/sql_plugin.hpp"
#include "plugins/unsupported/unsupported_plugin.hpp"
#include "plugins/updater/updater_plugin.hpp"
#include "plugins/vaultkeep/vaultkeep_plugin.hpp"
#include "plugins/webview/webview_plugin.hpp"
#include "plugins/window/window_plugin.hpp"
#include "shell/app_core.hpp"
#include "shell/command_table.hpp"

namespace {

using plugin_test::Json;

// The plugins as the app registers them, the event plugin included.
// Only built: no setup runs and no command of theirs is called.
std::vector<shell::Plugin> registered_plugins() {
  // Each call builds a new vector, so a test may move plugins out of its own copy without touching
  // another test's.
  std::vector<shell::Plugin> all;
  all.push_back(plugins::event_plugin());
  all.push_back(plugins::path_plugin());
  all.push_back(plugins::app_plugin());
  all.push_back(plugins::window_plugin());
  all.push_back(plugins::webview_plugin());
  all.push_back(plugins::resources_plugin());
  for (const char* name : {"image", "menu", "tray"}) all.push_back(plugins::unsupported_plugin(name));
  all.push_back(plugins::updater_plugin());
  all.push_back(plugins::process_plugin());
  all.push_back(plugins::single_instance_plugin({}));
  all.push_back(plugins::deep_link_plugin());
  all.push_back(plugins::opener_plugin());
  all.push_back(plugins::http_plugin());
  all.push_back(plugins::external_links_plugin());
  all.push_back(plugins::os_plugin());
  all.push_back(plugins::dialog_plugin());
  all.push_back(plugins::fs_plugin());
  all.push_back(plugins::sql_plugin());
  // The salt path points at nothing on purpose: building the plugin has to work without the file
  // being there.
  all.push_back(plugins::vaultkeep_plugin("/nonexistent/salt"));
  all.push_back(mobile::orientation_plugin());
  all.push_back(mobile::app_review_plugin());
  all.push_back(mobile::push_notifications_plugin());
  // These two have a name but neither handler nor commands. They are the case the first test
  // expects to have an empty command list.
  for (const char* name : {"video-trim", "video-inference"}) {
    shell::Plugin named;
    named.name = name;
    all.push_back(std::move(named));
  }
  return all;
}

// Returns a pointer into the vector, or null when no plugin has that name. The vector must outlive
// the pointer and must not grow meanwhile.
const shell::Plugin* find_plugin(const std::vector<shell::Plugin>& all, std::string_view name) {
  for (const auto& p : all)
    if (p.name == name) return &p;
  return nullptr;
}

// The comparison is exact, so a different case or a trailing space does not count as listed.
bool lists(const shell::Plugin& plugin, std::string_view command) {
  return std::find(plugin.commands.begin(), plugin.commands.end(), command) != plugin.commands.end();
}

// Builds a call with no web view, scope or raw body, whose answer lands in pending. The default
// origin is empty, which suits calls made straight to a handler; the routing test passes a filled
// one.
shell::Invoke invoke_of(std::string command, Json args, plugin_test::Pending& pending, shell::CallOrigin origin = {}) {
  return shell::Invoke{.command = std::move(command),
                       .args = std::move(args),
                       .body = {},
                       .raw_body = false,
                       .origin = std::move(origin),
                       .scope = {},
                       .webview = nullptr,
                       .resolver = pending.resolver()};
}

// When taken is false there is no answer to look at. When it is true an empty answer means that
// none came within the two-second wait.
struct Probe {
  bool taken = false;
  std::optional<plugin_test::Answer> answer;
};

// Hands the plugin a call by a name no table holds.
Probe probe_unknown(const shell::Plugin& plugin, const std::string& name) {
  plugin_test::Pending pending;
  auto call = invoke_of(name, Json{{"path", "/tmp/x"}}, pending);
  auto app = plugin_test::make_app();
  Probe probe;
  // A plugin without a handler counts as not taking the call; the check on the left keeps an empty
  // handler from being invoked.
  probe.taken = plugin.handler && plugin.handler(app, call);
  if (probe.taken) probe.answer = pending.wait(std::chrono::seconds(2));
  // Not taken: the call is left whole for the shell to refuse.
  if (!probe.taken) {
    // A handler that declines must not have moved the name or arguments out, nor answered, because
    // the caller goes on using the same call after a false return.
    EXPECT_EQ(call.command, name);
    EXPECT_EQ(call.args, (Json{{"path", "/tmp/x"}}));
    EXPECT_FALSE(call.resolver.answered());
  }
  return probe;
}

// The plugins whose tables answer every other name with one refusal.
bool takes_every_name(const shell::Plugin& plugin) { return probe_unknown(plugin, "no_such_command").taken; }

TEST(CommandTables, EveryPluginListsItsTableOnceAndOnlyTheNamelessOnesHaveNoHandler) {
  std::set<std::string> names;
  for (const auto& plugin : registered_plugins()) {
    SCOPED_TRACE(plugin.name);
    EXPECT_TRUE(names.insert(plugin.name).second) << "registered twice";
    // The set drops repeats, so a command listed twice makes it smaller than the list it was built
    // from.
    std::set<std::string_view> seen(plugin.commands.begin(), plugin.commands.end());
    EXPECT_EQ(seen.size(), plugin.commands.size()) << "a command listed twice";
    // A plugin with a handler has a table; one without commands has neither.
    if (plugin.handler) {
      // An empty list is accepted only from a plugin that takes even an unknown name, as the ones
      // that refuse everything do.
      EXPECT_TRUE(!plugin.commands.empty() || takes_every_name(plugin));
    } else {
      EXPECT_TRUE(plugin.commands.empty());
    }
  }
}

TEST(CommandTables, EveryPluginCommandTheMainWindowIsGrantedIsInItsPluginsTable) {
  // Kept in a local because find_plugin returns pointers into it.
  const auto all = registered_plugins();
  int checked = 0;
  for (const auto& [key, grants] : acl::generated_grant_table().allowed) {
    if (!key.starts_with("plugin:")) continue;
    SCOPED_TRACE(key);
    // Keys have the form plugin:name|command. For plugin:dialog|message the bar is at 13, so 6
    // characters from index 7 give dialog, and the rest after the bar gives message.
    auto bar = key.find('|');
    ASSERT_NE(bar, std::string::npos);
    const auto* plugin = find_plugin(all, std::string_view(key).substr(7, bar - 7));
    ASSERT_NE(plugin, nullptr) << "granted, but no plugin of that name is registered";
    const std::string command = key.substr(bar + 1);
    // The probe runs only when the name is not listed, since it builds an app and sends a real
    // call to the handler.
    EXPECT_TRUE(lists(*plugin, command) || takes_every_name(*plugin)) << "granted, but the plugin has no such command";
    ++checked;
  }
  // Without this the test would pass when the grant table held no plugin keys and the loop checked
  // nothing.
  EXPECT_GT(checked, 0);
}

// The names a plugin's manifest ("fs", or "core:window" for the shell's own) gives commands.
std::set<std::string> manifest_commands(const std::string& plugin) {
  // The plain name is tried first, then the core: form, so window finds core:window. A plugin with
  // no manifest under either name yields an empty set, and each command it lists then fails the
  // test below. The result is the union over the manifest's permissions, with repeats merged.
  const auto& manifests = acl::generated_manifests();
  auto it = manifests.find(plugin);
  if (it == manifests.end()) it = manifests.find("core:" + plugin);
  std::set<std::string> out;
  if (it == manifests.end()) return out;
  for (const auto& [id, record] : it->second.permissions)
    for (const auto& c : record.allowed_commands) out.insert(c);
  return out;
}

TEST(CommandTables, EveryTableCommandIsNamedByItsPluginsManifest) {
  for (const auto& plugin : registered_plugins()) {
    // Orientation's pair is granted under the program's own names.
    if (plugin.name == "orientation") continue;
    SCOPED_TRACE(plugin.name);
    auto named = manifest_commands(plugin.name);
    // One direction only: a manifest may name commands that the table lacks, but not the reverse.
    for (auto command : plugin.commands) EXPECT_TRUE(named.contains(std::string(command))) << command;
  }
}

// Through the shell's own routing, as the page's call arrives.
TEST(CommandTables, ANameOutsideATableFailsAsAnUnknownCommandOrAsNotSupported) {
  // The core is assembled by hand because the dispatcher works on a core with its plugins in
  // place, not on a single handler.
  auto core = std::make_shared<shell::AppCore>();
  core->state = std::make_shared<shell::StateRegistry>();
  core->paths = shell::PathResolver(plugin_test::kIdentifier);
  core->context.identifier = plugin_test::kIdentifier;
  for (auto& plugin : registered_plugins()) core->plugins.push_back(std::make_shared<shell::Plugin>(std::move(plugin)));
  // These take unknown names themselves and answer with their own refusal; for the others the
  // shell's not-found message is expected.
  const std::set<std::string> refuse_all = {"resources", "image", "menu", "tray"};

  for (const auto& plugin : core->plugins) {
    // Close to a real name: another case, a trailing space, a prefix, an embedded NUL.
    std::vector<std::string> near = {"no_such_command"};
    // The variants come from the first listed command, so exit would give EXIT, "exit ", exi and
    // exit with a NUL behind it. None of them may be a real command of the same plugin, which
    // matters when a table's first entry changes.
    if (!plugin->commands.empty()) {
      std::string first(plugin->commands.front());
      std::string upper = first;
      // Going through unsigned char matters because toupper is undefined for negative char values.
      std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
      near.insert(near.end(), {upper, first + " ", first.substr(0, first.size() - 1), first + std::string(1, '\0')});
    }
    for (const auto& name : near) {
      const std::string full = "plugin:" + plugin->name + "|" + name;
      // PrintToString escapes the name, so the embedded NUL shows up in a failure message.
      SCOPED_TRACE(testing::PrintToString(full));
      plugin_test::Pending pending;
      auto call = invoke_of(full, Json::object(), pending,
                            {.window_label = "main", .origin = "app://localhost", .local = true});
      shell::dispatch_invoke(core, std::move(call));
      auto answer = pending.wait(std::chrono::seconds(2));
      ASSERT_TRUE(answer.has_value());
      EXPECT_FALSE(answer->ok);
      // The message repeats the full routed name with its plugin: prefix. Both sides are built
      // from std::string, so the trailing NUL takes part in the comparison instead of ending the
      // text early.
      EXPECT_EQ(answer->value, Json(refuse_all.contains(plugin->name) ? std::string("not supported on this platform")
                                                                      : "Command " + full + " not found"));
    }
  }
}

// A table built with state hands it to each command, whether it runs now or as a task.
struct Counter {
  // Copies of the state share this one count through the pointer. That lets the commands increase
  // it through a const reference and lets the test read the total from its own copy.
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  // Taken on the thread that builds the Counter, here the test's own, and carried along unchanged
  // in copies.
  std::thread::id main = std::this_thread::get_id();
};

void count_now(const Counter& c, shell::AppHandle&, shell::Invoke& call) {
  call.resolver.resolve(Json{{"calls", ++*c.calls}, {"command", call.command}});
}
// Reports whether it runs on the thread that built the state; for a task entry the test expects
// false.
void count_task(const Counter& c, shell::AppHandle&, shell::Invoke& call) {
  call.resolver.resolve(Json{{"calls", ++*c.calls}, {"main", std::this_thread::get_id() == c.main}});
}
void refuse_rest(const Counter&, shell::AppHandle&, shell::Invoke& call) { call.resolver.reject("no " + call.command); }
// Throws without touching the resolver, so the answer the caller gets has to be made by the code
// that runs the entry.
void throws(const Counter&, shell::AppHandle&, shell::Invoke&) { throw std::runtime_error("boom"); }

constexpr shell::CommandEntry<Counter> kCounted[] = {
    {"count_now", shell::Runs::Now, count_now},
    {"count_task", shell::Runs::Task, count_task},
    {"throws", shell::Runs::Now, throws},
};
// The second argument handles the names that have no entry. It gets the same state as the entries
// do.
constexpr shell::CommandTable kCountedTable{kCounted, refuse_rest};

TEST(CommandTables, ABoundTableHandsItsStateToNowAndTaskCommandsAndTheRest) {
  Counter counter;
  shell::Plugin plugin;
  // Fills in both the handler and the command list; the list keeps the order of the entries.
  shell::take_commands(plugin, kCountedTable, counter);
  EXPECT_EQ(plugin.commands, (std::vector<std::string_view>{"count_now", "count_task", "throws"}));
  auto app = plugin_test::make_app();

  auto now = plugin_test::call(app, plugin, "count_now", Json::object());
  EXPECT_EQ(now.value, (Json{{"calls", 1}, {"command", "count_now"}}));
  // The count of 2 relies on the previous call having finished, so the order of these calls is
  // part of the test.
  auto task = plugin_test::call(app, plugin, "count_task", Json::object());
  EXPECT_EQ(task.value, (Json{{"calls", 2}, {"main", false}}));
  auto rest = plugin_test::call(app, plugin, "count_later", Json::object());
  EXPECT_FALSE(rest.ok);
  EXPECT_EQ(rest.value, Json("no count_later"));
  auto thrown = plugin_test::call(app, plugin, "throws", Json::object());
  EXPECT_FALSE(thrown.ok);
  EXPECT_EQ(thrown.value, Json("Command throws failed: boom"));
  // Neither the refusal nor the throwing command increases the count, so it stays at 2 after four
  // calls.
  EXPECT_EQ(*counter.calls, 2);
}

}  // namespace
