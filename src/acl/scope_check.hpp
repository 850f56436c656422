// Target checks of the scoped plugin commands: each takes the command's scope
// (from the access check) and its plugin's global scope, refuses a target that a
// deny entry matches, and otherwise admits it only when an allow entry does.
#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "acl/picked_paths.hpp"
#include "shell/context.hpp"
#include "shell/paths.hpp"

namespace acl {

// What a file-system command does to its path: a rename or a removal also
// takes along everything below it.
enum class FsUse { Access, MoveOrRemove };

// File-system commands. Entries are path globs, plain or as {"path": …}. An
// entry that names no folder ("*/**") or a folder that is or holds the home
// folder admits only paths in `picked`; without `picked` it admits nothing.
// A path moved or removed must not hold a denied path. Fails with
// "forbidden path: <path>". (The host's secret files are refused by the
// callers that serve files to the page: shell::is_host_secret.)
std::expected<void, std::string> check_fs_path(const std::filesystem::path& path, const shell::CommandScope& command,
                                               const shell::CommandScope& global, const shell::PathResolver& paths,
                                               const UserPickedPaths* picked = nullptr, FsUse use = FsUse::Access);

// HTTP commands. Entries are URL pattern strings. Answers the URL in canonical
// form: send that one, since it is what was judged. Fails with
// "url not allowed on the configured scope: <url>".
std::expected<std::string, std::string> check_http_url(std::string_view url, const shell::CommandScope& command,
                                                       const shell::CommandScope& global);

// The opener's files: {"path": …} entries. Fails with "Not allowed to open path <path>".
std::expected<void, std::string> check_open_path(const std::filesystem::path& path, const shell::CommandScope& command,
                                                 const shell::CommandScope& global, const shell::PathResolver& paths);

// The opener's links: {"url": …} entries, "*" matching anything. Fails with
// "Not allowed to open url <url>".
std::expected<void, std::string> check_open_url(std::string_view url, const shell::CommandScope& command,
                                                const shell::CommandScope& global);

}  // namespace acl
