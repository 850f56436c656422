// The navigation policy on WebKit's decisions: a view stays on the app's own
// page, and a link that leaves it goes to the opener, which has the last word.
// Internal to src/shell.
#pragma once
#include <webkit2/webkit2.h>

#include "shell/app_core.hpp"

namespace shell {

// Judges every navigation and response of `view` from now on.
void follow_navigation_policy(WebKitWebView* view, AppCore& core);

}  // namespace shell
