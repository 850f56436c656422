// The application's static configuration and package information, as compiled
// from config/ at build time, and how they become the context the shell is built from.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/page_assets.hpp"
#include "shell/context.hpp"

namespace context {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // without the "-"
  std::string build;  // without the "+"
  bool operator==(const SemVer&) const = default;
};

// Semantic Versioning 2.0.0, the whole text.
std::expected<SemVer, std::string> parse_semver(std::string_view text);
std::string to_string(const SemVer& v);

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
};

// "name source source; name source;": directives joined by "; ", ending with ";".
std::string csp_text(const std::vector<CspDirective>& directives);

struct SecurityConfig {
  std::vector<CspDirective> csp;
  bool csp_completion = true;  // the shell adds nonces and hashes to HTML files
  bool asset_protocol_enabled = true;
  std::vector<std::string> asset_scope_allow;
  std::vector<std::string> asset_scope_deny;
  bool freeze_prototype = false;
};

struct BuildConfig {
  std::string frontend_dist;
  std::string dev_url;
};

struct BundleConfig {
  std::vector<std::string> icons;
  std::string licence_file;
  std::vector<std::string> external_bin;
  std::string macos_minimum_system_version;
  std::string ios_minimum_system_version;
  std::string copyright;  // the maker's legal notice
};

struct ApplicationConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  bool tray_icon = false;
  bool global_shell_objects = false;
  std::vector<shell::WindowConfig> windows;
  SecurityConfig security;
  BuildConfig build;
  BundleConfig bundle;
  shell::Json plugins = shell::Json::object();  // settings by plugin name
  std::vector<std::string> backend_api_bases;   // where tokens may go
  std::vector<std::string> video_origins;       // where analysis videos are fetched from
};

// The shell's view of the configuration, in the order the context is built:
// configuration, asset provider, default window icon, package information.
shell::Context make_shell_context(const ApplicationConfig& config, PageAssets assets,
                                  std::optional<shell::Icon> default_window_icon, const PackageInfo& package);

}  // namespace context
