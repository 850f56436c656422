// The "opener" plugin: opens links and files with the desktop's default
// handlers, after checking them against the opener scopes ("Not allowed to open
// url <url>", "Not allowed to open path <path>"). It carries the page script
// that opens Ctrl- and Shift-clicked links.
//
// Arguments and answers (the page wrapper is web/src/lib/host/opener.ts):
//   open_url {url}                 -> null
//   open_path {path}               -> null   (absolute path)
//   reveal_item_in_dir {paths: [absolute path, ...]} -> null (each must exist)
// A `with` (a named program to open with) is refused: the page never picks programs.
#pragma once
#include <memory>

#include "plugins/opener/launcher.hpp"
#include "shell/plugin.hpp"

namespace plugins {

// Registered under "opener". Without a launcher, GIO's.
shell::Plugin opener_plugin(std::shared_ptr<opener::Launcher> launcher = nullptr);

}  // namespace plugins
