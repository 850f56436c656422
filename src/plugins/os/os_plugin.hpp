// The "os" plugin: facts about the operating system for the page.
//
// Arguments and answers (the page wrapper is web/src/lib/host/os.ts), all {}:
//   platform "linux", os_type "linux", family "unix", exe_extension "",
//   arch (the machine: "x86_64", "aarch64", ...), version (the distribution's
//   VERSION_ID from os-release, else the kernel release), locale (a BCP 47 tag
//   such as "en-US" from LC_ALL, LC_MESSAGES or LANG; null for "C"/"POSIX" or none)
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/plugin.hpp"

namespace plugins::os {

using GetEnv = std::function<const char*(const char*)>;

// "de_DE.UTF-8@euro" -> "de-DE"; the first of LC_ALL, LC_MESSAGES, LANG that is set.
std::optional<std::string> locale_tag(const GetEnv& getenv);

}  // namespace plugins::os

namespace plugins {

// Registered under "os".
shell::Plugin os_plugin();

}  // namespace plugins
