// The grants of the main window and all permission manifests, resolved from
// config/capabilities and config/permissions when the program is built.
#pragma once
#include <map>
#include <string>

#include "acl/grant_table.hpp"
#include "acl/manifest.hpp"

namespace acl {

const GrantTable& generated_grant_table();
// By manifest key: "__app-acl__", "core", "core:window", "fs", …
const std::map<std::string, PermissionManifest>& generated_manifests();

}  // namespace acl
