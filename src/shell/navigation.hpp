// Where the app's web views may go. The page is the app's own origin; links to
// the web, mail and phone leave through the system's handlers, and everything
// else is refused, so no other site ever runs inside a window of the app.
#pragma once
#include <string_view>

namespace shell {

inline constexpr std::string_view kPageOrigin = "app://localhost";

// True for an address of the app's own page (exactly "app://localhost" and a path).
bool is_app_page(std::string_view uri);

// The origin ("scheme://host[:port]") of an absolute address; "" when it has none.
std::string_view origin_of(std::string_view uri);

enum class Navigation { Allow, OpenOutside, Refuse };

// How a navigation came about: a load (the host, a script, a form, a frame), a
// user's link click, or a request for a new window (`window.open`, target "_blank").
enum class NavigationKind { Load, Link, NewWindow };

// Only links and new windows hand web, mail and phone addresses to the system;
// the app opens no second window of its own. Frames may also show blank
// documents and blobs of the app itself.
Navigation navigation_policy(std::string_view uri, NavigationKind kind);

}  // namespace shell
