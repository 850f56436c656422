/*
 * Finds the links the process was started with and hands them to the page in two ways. Setup reads
 * the schemes from the plugin settings, filters the start-up arguments by them, stores the result
 * as `DeepLinkState` and then emits the event. `get_current` later reads that state, so it depends
 * on setup having run and answers null without it.
 */
#include "plugins/deep_link/deep_link_plugin.hpp"

#include <algorithm>

#include "plugins/single_instance/process_args.hpp"
#include "shell/command_table.hpp"
#include "shell/url.hpp"

namespace plugins::deep_link {
namespace {

// The scheme of a normalised link, lower case ("velmora" for "velmora://x").
std::string url_scheme(std::string_view normalised_url) {
  const auto colon = normalised_url.find(':');
  return std::string(normalised_url.substr(0, colon == std::string_view::npos ? 0 : colon));
}

}  // namespace

std::vector<std::string> DeepLinkState::current() const {
  // The copy is made under the lock, so the caller can use the list after it is released.
  std::lock_guard lock(mutex_);
  return current_;
}

std::uint64_t DeepLinkState::on_open_url(const shell::AppHandle& app, shell::EventBus::Handler handler) const {
  return app.listen(std::string(kNewUrlEvent), std::move(handler));
}

std::vector<std::string> desktop_schemes(const shell::Json& plugin_config) {
  std::vector<std::string> out;
  auto add = [&](const shell::Json& value) {
    if (!value.is_string()) return;
    std::string scheme = value.get<std::string>();
    // Changes only A to Z, whatever the locale. The later comparison is exact, so "Velmora" in the
    // settings would otherwise miss a link's lower-case scheme.
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    if (!scheme.empty()) out.push_back(std::move(scheme));
  };
  auto add_entry = [&](const shell::Json& entry) {
    if (!entry.is_object()) return;
    auto it = entry.find("schemes");
    if (it == entry.end()) return;
    // One text or a list is accepted: "Velmora" and ["Velmora"] both add "velmora". Values that
    // are not text are skipped without an error.
    if (it->is_array())
      for (const auto& s : *it) add(s);
    else
      add(*it);
  };
  if (!plugin_config.is_object()) return out;
  auto settings = plugin_config.find("deep-link");
  if (settings == plugin_config.end() || !settings->is_object()) return out;
  auto desktop = settings->find("desktop");
  if (desktop == settings->end()) return out;
  // Likewise a single entry or an array of entries; the schemes of all entries end up in one list.
  if (desktop->is_array())
    for (const auto& entry : *desktop) add_entry(entry);
  else
    add_entry(*desktop);
  return out;
}

std::vector<std::string> links_in_arguments(const std::vector<std::string>& argv,
                                            const std::vector<std::string>& schemes) {
  std::vector<std::string> links;
  // Starts at 1 because argument 0 is the program path; an empty `argv` gives no links.
  for (std::size_t i = 1; i < argv.size(); ++i) {
    auto url = shell::normalise_link(argv[i]);
    if (!url) continue;
    // Other arguments may parse as URLs too, such as a web address, and are dropped here unless
    // their scheme is listed.
    if (std::find(schemes.begin(), schemes.end(), url_scheme(*url)) == schemes.end()) continue;
    links.push_back(std::move(*url));
  }
  return links;
}

namespace {

void get_current(shell::AppHandle& app, shell::Invoke& call) {
  auto state = app.try_state<DeepLinkState>();
  auto links = state ? state->current() : std::vector<std::string>{};
  call.resolver.resolve(links.empty() ? shell::Json(nullptr) : shell::Json(links));
}

constexpr shell::CommandEntry<> kCommands[] = {
    {"get_current", shell::Runs::Now, get_current},
};
constexpr shell::CommandTable kTable{kCommands};

}  // namespace
}  // namespace plugins::deep_link

namespace plugins {

shell::Plugin deep_link_plugin() {
  using namespace deep_link;
  shell::Plugin plugin;
  plugin.name = "deep-link";
  plugin.setup = [](shell::AppHandle& app) -> std::expected<void, std::string> {
    auto links = links_in_arguments(process_arguments(), desktop_schemes(app.context().plugin_config));
    // Stored as a copy, since the event below still needs `links`, and stored first, so that a
    // listener of the event can already find the state.
    app.manage(std::make_shared<DeepLinkState>(links));
    // Sent while the app is still being built: nobody listens yet, which is
    // why the page asks `get_current` for the link that started it.
    if (!links.empty()) app.emit(std::string(kNewUrlEvent), shell::Json(links));
    return {};
  };
  shell::take_commands(plugin, kTable);
  return plugin;
}

}  // namespace plugins
