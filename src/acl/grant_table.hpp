// The resolved grants of the page's windows: which command keys each window may
// call, from which origin, and the scopes that limit the granted plugin commands.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shell/context.hpp"

namespace acl {

// Allow and deny entries as the manifests and the capability wrote them: path
// strings, {"path": …} or {"url": …} objects, or URL pattern strings.
using ScopeLists = shell::CommandScope;

struct CommandGrant {
  // Absent: the embedded page. Present: a remote page whose URL matches the pattern.
  std::optional<std::string> remote_url_pattern;
  std::vector<std::string> windows;   // glob patterns over window labels
  std::vector<std::string> webviews;  // glob patterns over webview labels
  std::optional<std::uint64_t> scope_key;
};

using GrantMap = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

struct GrantTable {
  // Set when the program ships its own manifest: then its commands need a grant too.
  bool own_manifest = false;
  GrantMap allowed;
  GrantMap denied;
  std::map<std::uint64_t, ScopeLists> command_scopes;
  std::map<std::string, ScopeLists, std::less<>> global_scopes;  // by plugin name
};

}  // namespace acl
