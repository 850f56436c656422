// Path scopes: glob patterns over absolute paths, with $APPDATA-style
// variables, deny before allow. Shared by the asset protocol and the fs plugin.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/paths.hpp"

namespace shell {

// "*" and "?" stay inside one path component; "**" crosses components.
bool glob_match(std::string_view pattern, std::string_view text);

// Replaces a leading $APPDATA, $APPLOCALDATA, $APPCONFIG, $APPCACHE, $APPLOG,
// $DOWNLOAD, $VIDEO, $HOME, $TEMP or $RESOURCE. Unknown or unresolvable variables give "".
std::string expand_scope_variables(std::string_view pattern, const PathResolver& paths);

// A pattern with no folder before its first wildcard ("*/**"): it would admit
// every file of the user, so the scopes narrow it to what the user picked.
bool names_no_folder(std::string_view pattern, const PathResolver& paths);

// Paths that come from the page are refused when they hold a NUL or another
// control character or pass the length limit, before any check or system call
// (shell::text_refusal). The error text when refused.
std::optional<std::string> control_character_error(std::string_view path);

// The path is normalised (symlinks resolved where they exist) before matching.
bool path_in_scope(const std::filesystem::path& path, const std::vector<std::string>& allow,
                   const std::vector<std::string>& deny, const PathResolver& paths);

}  // namespace shell
