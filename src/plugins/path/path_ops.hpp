// The core "path" plugin: base folders and POSIX path text operations for the
// page, which has no file-system view of its own.
//
// Arguments and answers (the page wrapper is web/src/lib/host/path.ts):
//   resolve_directory {directory: BaseDirectory name, path?} -> absolute path text
//   join        {paths: [text...]}        -> joined and normalised
//   normalize   {path}                    -> "." and ".." folded, repeated "/" merged
//   resolve     {paths: [text...]}        -> absolute: right to left until one is absolute,
//                                            then from the working folder
//   dirname     {path}                    -> parent ("." for a bare name, "/" for the root)
//   basename    {path, ext?}              -> last component, without `ext` when it ends so
//   extname     {path}                    -> extension without the dot, "" when none
//   is_absolute {path}                    -> boolean
// The operations are lexical: nothing is read from the disk.
#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/paths.hpp"
#include "shell/plugin.hpp"

namespace plugins::path {

// "AppData", "AppLocalData", "AppConfig", "AppCache", "AppLog", "Download", "Video",
// "Resource", "Home", "Temp": the page's BaseDirectory names.
std::optional<shell::BaseDirectory> parse_base_directory(std::string_view name);

// A base folder with an optional relative path below it. Refuses an absolute
// `relative` and one that climbs out of the folder with "..".
std::expected<std::string, std::string> resolve_directory(const shell::PathResolver& paths, std::string_view directory,
                                                          std::string_view relative);

std::string normalize(std::string_view path);
std::string join(const std::vector<std::string>& parts);
std::string resolve(const std::vector<std::string>& parts, std::string_view cwd);
std::string dirname(std::string_view path);
std::string basename(std::string_view path, std::string_view ext = {});
std::string extname(std::string_view path);
bool is_absolute(std::string_view path);

}  // namespace plugins::path

namespace plugins {

// Registered under "path".
shell::Plugin path_plugin();

}  // namespace plugins
