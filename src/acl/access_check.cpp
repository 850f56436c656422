/*
 * Decides from a table of grants whether a command call may run, and gathers the scope it runs
 * with. Grants are looked up by command key, then filtered by where the call comes from and by its
 * window label. Denied grants are tested before allowed ones, and the scopes of the matching
 * allowed grants are merged into the answer. The callables built at the end share ownership of a
 * copy of the table, so they do not depend on the caller's table staying alive.
 */
#include "acl/access_check.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "acl/url_pattern.hpp"
#include "shell/scope.hpp"

namespace acl {
namespace {

// A grant without a URL pattern serves local calls only, and one with a pattern remote calls only.
// A pattern that does not parse matches nothing.
bool context_matches(const CommandGrant& grant, const shell::CallOrigin& origin) {
  if (!grant.remote_url_pattern) return origin.local;
  if (origin.local) return false;
  auto pattern = UrlPattern::parse(*grant.remote_url_pattern);
  return pattern && pattern->matches(origin.origin);
}

// Our web views carry their window's label, so both pattern lists test it.
bool label_matches(const CommandGrant& grant, const shell::CallOrigin& origin) {
  auto match = [&](const std::string& pattern) { return shell::glob_match(pattern, origin.window_label); };
  return std::ranges::any_of(grant.windows, match) || std::ranges::any_of(grant.webviews, match);
}

// The pointers lead into the map, so they are valid only while it is alive and unchanged.
std::vector<const CommandGrant*> matching(const GrantMap& map, const shell::CallOrigin& origin, std::string_view key) {
  std::vector<const CommandGrant*> out;
  auto it = map.find(key);
  if (it == map.end()) return out;
  for (const auto& grant : it->second)
    if (context_matches(grant, origin) && label_matches(grant, origin)) out.push_back(&grant);
  return out;
}

}  // namespace

std::expected<shell::CommandScope, std::string> check_access(const GrantTable& table, const shell::CallOrigin& origin,
                                                             std::string_view key) {
  auto refuse = [&] { return std::unexpected(fmt::format("Command {} not allowed by ACL", key)); };
  // One matching denial is enough, however many grants allow the call.
  if (!matching(table.denied, origin, key).empty()) return refuse();

  auto granted = matching(table.allowed, origin, key);
  if (granted.empty()) {
    // Without the program's own manifest its commands run ungated, but only for the embedded page.
    if (key.starts_with("plugin:") || table.own_manifest || !origin.local) return refuse();
    return shell::CommandScope{};
  }

  shell::CommandScope scope;
  // Grants can share a scope key; with keys 7, 7 and 9 the lists of 7 are added once.
  std::vector<std::uint64_t> seen;
  for (const auto* grant : granted) {
    if (!grant->scope_key || std::ranges::find(seen, *grant->scope_key) != seen.end()) continue;
    seen.push_back(*grant->scope_key);
    auto lists = table.command_scopes.find(*grant->scope_key);
    if (lists == table.command_scopes.end()) continue;
    scope.allow.insert(scope.allow.end(), lists->second.allow.begin(), lists->second.allow.end());
    scope.deny.insert(scope.deny.end(), lists->second.deny.begin(), lists->second.deny.end());
  }
  return scope;
}

shell::CommandScope global_scope(const GrantTable& table, std::string_view plugin) {
  auto it = table.global_scopes.find(plugin);
  return it == table.global_scopes.end() ? shell::CommandScope{} : it->second;
}

// Exempt keys are answered before the table is consulted, so even a denied grant does not stop
// them.
shell::AccessCheck make_access_check(const GrantTable& table, std::vector<std::string> exempt_keys) {
  auto shared = std::make_shared<const GrantTable>(table);
  return [shared, exempt = std::move(exempt_keys)](
             const shell::CallOrigin& origin, std::string_view key) -> std::expected<shell::CommandScope, std::string> {
    if (std::ranges::find(exempt, key) != exempt.end()) return shell::CommandScope{};
    return check_access(*shared, origin, key);
  };
}

std::function<shell::CommandScope(std::string_view)> make_global_scope(const GrantTable& table) {
  auto shared = std::make_shared<const GrantTable>(table);
  return [shared](std::string_view plugin) { return global_scope(*shared, plugin); };
}

}  // namespace acl
