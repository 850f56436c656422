#include "acl/scope_check.hpp"

#include <optional>
#include <vector>

#include "acl/url_pattern.hpp"
#include "shell/scope.hpp"

namespace acl {
namespace {

using Entries = std::vector<shell::Json>;

// The text of an entry: a plain string (when `plain_ok`) or the string under
// `field`. An object without `field` is an entry of another kind ({"url"} among
// paths) and is skipped; anything else is malformed.
enum class Kind { Text, Other, Malformed };
Kind entry_text(const shell::Json& entry, const char* field, bool plain_ok, std::string& out) {
  if (entry.is_string()) {
    if (!plain_ok) return Kind::Malformed;
    out = entry.get<std::string>();
    return Kind::Text;
  }
  if (!entry.is_object()) return Kind::Malformed;
  auto it = entry.find(field);
  if (it == entry.end()) return Kind::Other;
  if (!it->is_string()) return Kind::Malformed;
  out = it->get<std::string>();
  return Kind::Text;
}

// Entries of both lists. A malformed deny entry cannot be honoured, so it makes
// the whole check refuse (nullopt) rather than silently admit.
std::optional<std::vector<std::string>> texts(const Entries& a, const Entries& b, const char* field, bool plain_ok,
                                              bool strict) {
  std::vector<std::string> out;
  for (const Entries* list : {&a, &b}) {
    for (const auto& entry : *list) {
      std::string text;
      auto kind = entry_text(entry, field, plain_ok, text);
      if (kind == Kind::Text)
        out.push_back(std::move(text));
      else if (kind == Kind::Malformed && strict)
        return std::nullopt;
    }
  }
  return out;
}

bool path_admitted(const std::filesystem::path& path, const shell::CommandScope& command,
                   const shell::CommandScope& global, const char* field, bool plain_ok,
                   const shell::PathResolver& paths, const UserPickedPaths* picked, bool narrow_catch_all) {
  auto deny = texts(command.deny, global.deny, field, plain_ok, true);
  auto allow = texts(command.allow, global.allow, field, plain_ok, false);
  if (!deny || !allow) return false;
  std::vector<std::string> anchored, catch_all;
  for (auto& pattern : *allow) {
    if (narrow_catch_all && shell::names_no_folder(pattern, paths))
      catch_all.push_back(pattern);
    else
      anchored.push_back(pattern);
  }
  if (shell::path_in_scope(path, anchored, *deny, paths)) return true;
  return !catch_all.empty() && picked && picked->admits(path) && shell::path_in_scope(path, catch_all, *deny, paths);
}

}  // namespace

std::expected<void, std::string> check_fs_path(const std::filesystem::path& path, const shell::CommandScope& command,
                                               const shell::CommandScope& global, const shell::PathResolver& paths,
                                               const UserPickedPaths* picked) {
  if (auto bad = shell::control_character_error(path.native())) return std::unexpected(std::move(*bad));
  if (path_admitted(path, command, global, "path", true, paths, picked, true)) return {};
  return std::unexpected("forbidden path: " + path.string());
}

std::expected<std::string, std::string> check_http_url(std::string_view url, const shell::CommandScope& command,
                                                       const shell::CommandScope& global) {
  auto refuse = [&] { return std::unexpected("url not allowed on the configured scope: " + std::string(url)); };
  auto parsed = parse_url(url);
  if (!parsed) return refuse();
  auto deny = texts(command.deny, global.deny, "url", true, true);
  auto allow = texts(command.allow, global.allow, "url", true, false);
  if (!deny || !allow) return refuse();
  for (const auto& text : *deny) {
    auto pattern = UrlPattern::parse(text);
    if (!pattern || pattern->matches(*parsed)) return refuse();
  }
  for (const auto& text : *allow) {
    auto pattern = UrlPattern::parse(text);
    if (pattern && pattern->matches(*parsed)) return parsed->href();
  }
  return refuse();
}

std::expected<void, std::string> check_open_path(const std::filesystem::path& path, const shell::CommandScope& command,
                                                 const shell::CommandScope& global, const shell::PathResolver& paths) {
  if (auto bad = shell::control_character_error(path.native())) return std::unexpected(std::move(*bad));
  if (path_admitted(path, command, global, "path", false, paths, nullptr, false)) return {};
  return std::unexpected("Not allowed to open path " + path.string());
}

std::expected<void, std::string> check_open_url(std::string_view url, const shell::CommandScope& command,
                                                const shell::CommandScope& global) {
  auto refuse = [&] { return std::unexpected("Not allowed to open url " + std::string(url)); };
  auto parsed = parse_url(url);
  if (!parsed) return refuse();
  auto deny = texts(command.deny, global.deny, "url", false, true);
  auto allow = texts(command.allow, global.allow, "url", false, false);
  if (!deny || !allow) return refuse();
  for (const auto& pattern : *deny)
    if (parts_match(pattern, *parsed)) return refuse();
  for (const auto& pattern : *allow)
    if (parts_match(pattern, *parsed)) return {};
  return refuse();
}

}  // namespace acl
