// The deep-link plugin ("deep-link"). At build time it picks the links of the
// program's own schemes (plugin settings "deep-link" → "desktop" → "schemes")
// out of the process's start-up arguments, keeps them for `get_current` and
// announces them as "deep-link://new-url" (payload: the array of links).
//
// Commands (page wrapper web/src/lib/host/deep-link.ts):
//   get_current {}  -> ["velmora://…", …] or null when the process started without a link
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/json.hpp"
#include "shell/plugin.hpp"

namespace plugins::deep_link {

inline constexpr std::string_view kNewUrlEvent = "deep-link://new-url";

// The plugin's shared state, in the app's state registry once the plugin is set up.
class DeepLinkState {
 public:
  explicit DeepLinkState(std::vector<std::string> current) : current_(std::move(current)) {}
  std::vector<std::string> current() const;
  // Registers an application-level listener of "deep-link://new-url".
  std::uint64_t on_open_url(const shell::AppHandle& app, shell::EventBus::Handler handler) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> current_;
};

// The desktop schemes named by the plugin settings, lower case.
std::vector<std::string> desktop_schemes(const shell::Json& plugin_config);

// The arguments after the program path that parse as URLs of one of `schemes`,
// in normalised form and in argument order.
std::vector<std::string> links_in_arguments(const std::vector<std::string>& argv,
                                            const std::vector<std::string>& schemes);

}  // namespace plugins::deep_link

namespace plugins {

shell::Plugin deep_link_plugin();

}  // namespace plugins
