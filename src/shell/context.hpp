// What the shell is built from: the static application context (identity,
// windows, security policy, page assets, scopes and the access check).
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/json.hpp"

namespace shell {

struct WindowConfig {
  std::string label = "main";
  std::string title;
  std::string url = "index.html";  // relative to the page origin
  int width = 800;
  int height = 600;
  std::optional<int> min_width;
  std::optional<int> min_height;
  bool resizable = true;
  bool create = true;  // created on the first ready event
  bool visible = true;
  bool center = false;
  bool fullscreen = false;
  bool maximized = false;
  bool decorations = true;
};

struct AssetHash {
  enum class Kind { Script, Style };
  Kind kind = Kind::Script;
  std::string_view source;  // "'sha256-…'"
};

// The embedded page files. get() answers the uncompressed bytes or nothing.
class AssetProvider {
 public:
  virtual ~AssetProvider() = default;
  virtual void setup() const {}
  virtual std::optional<std::vector<std::uint8_t>> get(std::string_view key) const = 0;
  virtual void iterate(const std::function<void(std::string_view key, std::string_view stored)>& fn) const = 0;
  virtual std::vector<AssetHash> hash_sources(std::string_view key) const = 0;
};

// An RGBA image for the window icon.
struct Icon {
  std::vector<std::uint8_t> rgba;
  int width = 0;
  int height = 0;
};

// Who made a page call. `local` is true only for the embedded page origin.
struct CallOrigin {
  std::string window_label;
  std::string origin;
  bool local = false;
};

// Allowed and denied scope entries that reach a granted plugin command.
struct CommandScope {
  std::vector<Json> allow;
  std::vector<Json> deny;
};

// Runs before every page call: the command's scope when granted, else the refusal text.
using AccessCheck = std::function<std::expected<CommandScope, std::string>(const CallOrigin&, std::string_view key)>;

struct Context {
  std::string identifier;    // e.g. "com.ostrand.velmora"
  std::string product_name;  // e.g. "Velmora"
  std::string version;       // package version text
  std::vector<WindowConfig> windows;
  std::optional<std::string> csp;  // the configured policy, completed per HTML file
  bool csp_completion = true;      // false: HTML files get the configured policy unchanged
  std::shared_ptr<const AssetProvider> assets;
  bool asset_protocol_enabled = true;
  std::vector<std::string> asset_scope_allow;  // glob patterns over absolute paths
  std::vector<std::string> asset_scope_deny;
  // Never served through the asset scheme, whatever the scope says (the host's
  // secrets, the web view's own data): glob patterns with scope variables.
  std::vector<std::string> asset_never;
  // The port of the loopback media server, filled into the policy's
  // "__VELMORA_MEDIA_PORT__" source when a page is served; without one that
  // source is dropped.
  std::function<std::optional<std::uint16_t>()> media_port;
  // Files and folders the user picked or dropped in this run: the only targets
  // of a scope entry that names no folder ("*/**"). Empty: such entries admit nothing.
  std::function<bool(const std::filesystem::path&)> user_picked;
  AccessCheck access_check;  // empty: every local call is allowed with no scope
  // Global scopes by plugin name ("fs", "opener"), for plugins that check paths.
  std::function<CommandScope(std::string_view plugin)> global_scope;
  std::optional<Icon> default_window_icon;
  Json plugin_config = Json::object();  // settings by plugin name
  // The back-end API bases the host may send tokens to (build settings): a
  // page's `apiBaseUrl` is used only on one of their origins.
  std::vector<std::string> api_bases;
  // The origins the host fetches analysis videos from for the page: the back
  // end's and its video storage's (build settings).
  std::vector<std::string> video_origins;
};

}  // namespace shell
