// The "shell" plugin: of the program launcher, only `open` is served, for web,
// mail and phone addresses. Running programs (execute, spawn, kill,
// stdin_write) is not. Link clicks are the opener plugin's script's.
//
// Arguments and answers (the page wrapper is web/src/lib/host/shell.ts):
//   open {path: "https://…" | "http://…" | "mailto:…" | "tel:…"} -> null
// Any other address fails with "Not allowed to open url <address>".
#pragma once
#include <memory>

#include "plugins/opener/launcher.hpp"
#include "shell/plugin.hpp"

namespace plugins {

// Registered under "shell". Without a launcher, GIO's.
shell::Plugin external_links_plugin(std::shared_ptr<opener::Launcher> launcher = nullptr);

}  // namespace plugins
