#include "acl/scope_check.hpp"

#include <cstdio>
#include <optional>
#include <vector>

#include "acl/url_pattern.hpp"
#include "shell/path_rules.hpp"
#include "shell/scope.hpp"
#include "shell/text.hpp"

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
    if (narrow_catch_all && shell::is_catch_all(pattern, paths))
      catch_all.push_back(pattern);
    else
      anchored.push_back(pattern);
  }
  if (shell::path_in_scope(path, anchored, *deny, paths)) return true;
  return !catch_all.empty() && picked && picked->admits(path) && shell::path_in_scope(path, catch_all, *deny, paths);
}

// Whether a denied path lies at or below `path`: moving or removing `path`
// would carry it along, out of the deny entry's reach.
bool holds_denied(const std::filesystem::path& path, const shell::CommandScope& command,
                  const shell::CommandScope& global, const shell::PathResolver& paths) {
  auto deny = texts(command.deny, global.deny, "path", true, true);
  if (!deny) return true;
  auto real = shell::resolved(path);
  for (const auto& pattern : *deny) {
    auto expanded = shell::expand_scope_variables(pattern, paths);
    if (expanded.empty()) continue;
    auto fixed = expanded.substr(0, expanded.find_first_of("*?"));
    while (fixed.size() > 1 && fixed.back() == '/') fixed.pop_back();
    if (fixed.empty()) return true;  // denies everything
    if (shell::at_or_below(fixed, path) || shell::at_or_below(shell::resolved(fixed), real)) return true;
  }
  return false;
}

}  // namespace

std::expected<void, std::string> check_fs_path(const std::filesystem::path& path, const shell::CommandScope& command,
                                               const shell::CommandScope& global, const shell::PathResolver& paths,
                                               const UserPickedPaths* picked, FsUse use) {
  if (auto bad = shell::text_refusal(path.native())) return std::unexpected(std::move(*bad));
  auto refuse = [&] { return std::unexpected("forbidden path: " + path.string()); };
  if (use == FsUse::MoveOrRemove && holds_denied(path, command, global, paths)) return refuse();
  if (path_admitted(path, command, global, "path", true, paths, picked, true)) return {};
  return refuse();
}

std::expected<std::string, std::string> check_http_url(std::string_view url, const shell::CommandScope& command,
                                                       const shell::CommandScope& global) {
  auto refuse = [&] { return std::unexpected("url not allowed on the configured scope: " + std::string(url)); };
  auto parsed = shell::parse_url(url);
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
  if (auto bad = shell::text_refusal(path.native())) return std::unexpected(std::move(*bad));
  if (shell::is_host_secret(path, paths)) return std::unexpected("Not allowed to open path " + path.string());
  if (path_admitted(path, command, global, "path", false, paths, nullptr, false)) return {};
  return std::unexpected("Not allowed to open path " + path.string());
}

namespace {

bool is_private_host(std::string_view host) {
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  unsigned a = 0, b = 0, c = 0, d = 0;
  char end = 0;
  const std::string text(host);
  if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &end) == 4 && a < 256 && b < 256 && c < 256 &&
      d < 256) {
    return a == 0 || a == 10 || a == 127 || (a == 100 && b >= 64 && b < 128) || (a == 169 && b == 254) ||
           (a == 172 && b >= 16 && b < 32) || (a == 192 && b == 168) || a >= 224;
  }
  if (host.find(':') == std::string_view::npos) return false;
  // IPv6 (IPv4-mapped ones arrive as IPv4): loopback, unspecified, unique local, link local.
  const std::string lower = shell::to_lower(host);
  return lower == "::1" || lower == "::" || lower.starts_with("fc") || lower.starts_with("fd") ||
         lower.starts_with("fe8") || lower.starts_with("fe9") || lower.starts_with("fea") || lower.starts_with("feb");
}

// A pattern whose scheme and authority are spelled out ("http://127.0.0.1:7080/*"):
// the only kind that admits a loopback or private host.
bool names_authority(std::string_view pattern) {
  auto sep = pattern.find("://");
  if (sep == std::string_view::npos) return false;
  auto authority = pattern.substr(sep + 3, pattern.find('/', sep + 3) - (sep + 3));
  return !authority.empty() && authority.find('*') == std::string_view::npos;
}

// A mail link carries only what a person reads before sending it: no
// attachments, no extra headers.
bool mail_fields_allowed(const shell::Url& url) {
  if (!url.query) return true;
  std::string_view rest = *url.query;
  while (!rest.empty()) {
    auto amp = rest.find('&');
    auto field = rest.substr(0, amp);
    auto name = field.substr(0, field.find('='));
    const std::string lower = shell::to_lower(name);
    if (!field.empty() && lower != "subject" && lower != "body" && lower != "cc" && lower != "bcc") return false;
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return true;
}

}  // namespace

std::expected<void, std::string> check_open_url(std::string_view url, const shell::CommandScope& command,
                                                const shell::CommandScope& global) {
  auto refuse = [&] { return std::unexpected("Not allowed to open url " + std::string(url)); };
  auto parsed = shell::parse_url(url);
  if (!parsed) return refuse();
  auto deny = texts(command.deny, global.deny, "url", false, true);
  auto allow = texts(command.allow, global.allow, "url", false, false);
  if (!deny || !allow) return refuse();
  if (parsed->scheme == "mailto" && !mail_fields_allowed(*parsed)) return refuse();
  // A link to this machine or the local network would let the page make the
  // browser call local services; only an entry naming that very origin admits it.
  const bool private_host = parsed->has_authority && is_private_host(parsed->host);
  for (const auto& pattern : *deny)
    if (parts_match(pattern, *parsed)) return refuse();
  for (const auto& pattern : *allow)
    if (parts_match(pattern, *parsed) && (!private_host || names_authority(pattern))) return {};
  return refuse();
}

}  // namespace acl
