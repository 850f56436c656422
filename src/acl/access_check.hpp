// The check that runs before every page call: is the command granted to the
// calling window and origin, and with which scopes.
#pragma once
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "acl/grant_table.hpp"
#include "shell/context.hpp"

namespace acl {

// The scope lists of the matching grants, or "Command {key} not allowed by ACL".
// A denied entry that matches wins over any allowed one. A page not served by the
// app protocol needs a grant naming its URL even for program commands.
std::expected<shell::CommandScope, std::string> check_access(const GrantTable& table, const shell::CallOrigin& origin,
                                                             std::string_view key);

// The plugin's global scope; empty when it has none.
shell::CommandScope global_scope(const GrantTable& table, std::string_view plugin);

// For shell::Context. Each keeps its own copy of the table. `exempt_keys` are
// answered with an empty scope and never refused (the shell's own channel-data
// command, if it has one).
shell::AccessCheck make_access_check(const GrantTable& table, std::vector<std::string> exempt_keys = {});
std::function<shell::CommandScope(std::string_view plugin)> make_global_scope(const GrantTable& table);

}  // namespace acl
