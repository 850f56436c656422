// Permission manifests: the named permissions and sets from which the grants are
// resolved at build time. The runtime keeps them beside the grant table.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shell/json.hpp"

namespace acl {

struct PermissionRecord {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::vector<shell::Json>> scope_allow;
  std::optional<std::vector<shell::Json>> scope_deny;
  std::optional<std::vector<std::string>> platforms;  // absent: every platform
  std::optional<std::uint64_t> version;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  // Identifiers of the same manifest, or "<manifest key>:<identifier>" of another.
  std::vector<std::string> members;
};

struct PermissionManifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, PermissionRecord> permissions;
  std::map<std::string, PermissionSet> sets;
  std::optional<shell::Json> global_scope_schema;
};

// Manifest key of the program's own commands.
inline constexpr const char* app_manifest_key = "__app-acl__";

}  // namespace acl
