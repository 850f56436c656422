// WebDriver sessions (test builds only): WebKitWebDriver drives the app, and
// the view it asks for becomes window "main", with that window's grants and
// page. Internal to src/shell.
#pragma once
#include <webkit2/webkit2.h>

#include "shell/app_core.hpp"

namespace shell {

#if VELMORA_DEVELOPER_TOOLS
// Lets a driver start sessions on `context`; each session's view is the app's first window.
void allow_automation(WebKitWebContext* context, AppCore& core);
#endif

}  // namespace shell
