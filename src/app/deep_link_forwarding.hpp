// Links of the program's own scheme become "deep-link" page events, one per
// link: from the arguments of a second launch (passed unchanged) and from the
// deep-link plugin's "deep-link://new-url" event (passed in normalised form).
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"
#include "shell/json.hpp"

namespace app {

inline constexpr std::string_view kDeepLinkEvent = "deep-link";
// Compared byte for byte: "VELMORA://x" is not a link.
inline constexpr std::string_view kDeepLinkPrefix = "velmora://";

// Sends "deep-link" with the link as a JSON string to every listening web
// view, then to the host's listeners.
void emit_deep_link(const shell::AppHandle& app, std::string link);

// The single-instance callback: one event per argument that starts with the
// prefix, in order. The working directory is not used and the window is left
// where it is.
void on_second_instance(shell::AppHandle& app, std::vector<std::string> argv, std::string cwd);

// The "deep-link://new-url" listener. The payload is the JSON text of an array
// of URLs (or that array itself); any element that is not a string or not a
// URL drops the whole batch, silently.
void on_deep_link_urls(const shell::AppHandle& app, const shell::Json& payload);

}  // namespace app
