/*
 * Builds the application around one shared AppCore, hands it out through AppHandle copies and
 * routes page calls to their handlers. The build fills the core, starts the platform layer, then
 * registers and sets up the plugins in order. The plugin and window locks are held here only for a
 * lookup, a copy or a push, so hooks, handlers and scripts run unlocked and may call back into the
 * handle. A page call passes the access check before it reaches a plugin or the program's handler.
 */
#include "shell/app.hpp"

#include <fmt/format.h>

#include "shell/app_core.hpp"
#include "shell/channel.hpp"
#include "shell/panic.hpp"
#include "shell/runtime.hpp"

namespace shell {

std::string command_not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

// The returned pointer keeps the plugin alive after the lock is released; null means no plugin has
// that name.
std::shared_ptr<Plugin> AppCore::find_plugin(std::string_view name) {
  std::lock_guard lock(plugins_mutex);
  for (auto& p : plugins)
    if (p->name == name) return p;
  return nullptr;
}

std::vector<std::string> AppCore::init_scripts() {
  std::lock_guard lock(plugins_mutex);
  std::vector<std::string> out;
  for (auto& p : plugins)
    for (auto& s : p->init_scripts) out.push_back(s);
  return out;
}

StateRegistry& AppHandle::state() const { return *core_->state; }
const PathResolver& AppHandle::path() const { return core_->paths; }
const Context& AppHandle::context() const { return core_->context; }

// Walks the snapshot that webviews() returns, so the window lock is not held while a view
// evaluates the script. The `&&` makes the script do nothing in a page that lacks the bridge
// object.
void AppHandle::emit(const std::string& event, const Json& payload) const {
  auto script = fmt::format("window.__VELMORA_IPC__&&window.__VELMORA_IPC__.event({},{})",
                            json_to_script_literal(Json(event)), json_to_script_literal(payload));
  for (auto& view : webviews())
    if (view->listens(event)) view->eval(script);
  core_->bus.dispatch(event, payload);
}

std::uint64_t AppHandle::listen(std::string event, EventBus::Handler handler) const {
  return core_->bus.listen(std::move(event), std::move(handler));
}

void AppHandle::unlisten(std::uint64_t id) const { core_->bus.unlisten(id); }

std::shared_ptr<Webview> AppHandle::webview(const std::string& label) const {
  std::lock_guard lock(core_->windows_mutex);
  auto it = core_->windows.find(label);
  return it == core_->windows.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Webview>> AppHandle::webviews() const {
  std::lock_guard lock(core_->windows_mutex);
  std::vector<std::shared_ptr<Webview>> out;
  for (auto& [label, view] : core_->windows) out.push_back(view);
  return out;
}

std::expected<std::shared_ptr<Webview>, std::string> AppHandle::create_window(const WindowConfig& config) const {
  if (webview(config.label))
    return std::unexpected(fmt::format("a window with label `{}` already exists", config.label));
  return platform_create_window(core_, config);
}

std::expected<void, std::string> AppHandle::register_plugin(Plugin plugin) const {
  if (core_->find_plugin(plugin.name))
    return std::unexpected(fmt::format("plugin {} is already registered", plugin.name));
  auto shared = std::make_shared<Plugin>(std::move(plugin));
  {
    // The lock ends before setup runs: the mutex is not recursive, so a setup that registers
    // another plugin would deadlock under it.
    std::lock_guard lock(core_->plugins_mutex);
    core_->plugins.push_back(shared);
  }
  if (shared->setup) {
    AppHandle self(core_);
    if (auto r = shared->setup(self); !r) return r;
  }
  return {};
}

void AppHandle::exit(int code) const {
  // Stored before the quit is posted, since it is read once the main loop has ended. The captured
  // pointer keeps the core alive until the posted task runs.
  core_->exit_code = code;
  auto core = core_;
  post_to_main([core] { platform_quit(core); });
}

void AppHandle::restart() const {
  // Must precede exit(0), because the flag is read after the main loop ends.
  core_->restart_requested = true;
  exit(0);
}

void AppCore::run_setup_once() {
  if (setup_done) return;
  // Raised before the hook runs, so a nested call returns at once.
  setup_done = true;
  if (!setup) return;
  AppHandle handle(shared_from_this());
  if (auto r = setup(handle); !r) panic("Failed to setup app: " + r.error());
}

void dispatch_invoke(const std::shared_ptr<AppCore>& core, Invoke invoke) {
  if (core->context.access_check) {
    auto granted = core->context.access_check(invoke.origin, invoke.command);
    if (!granted) {
      invoke.resolver.reject(granted.error());
      return;
    }
    invoke.scope = std::move(*granted);
  } else if (!invoke.origin.local) {
    // Without a grant table only the embedded page may call anything.
    invoke.resolver.reject(fmt::format("Command {} not allowed by ACL", invoke.command));
    return;
  }

  AppHandle handle(core);
  constexpr std::string_view prefix = "plugin:";
  if (invoke.command.starts_with(prefix)) {
    // A copy, because invoke.command is overwritten below while a refusal still quotes the full
    // name. For "plugin:store|get" the bar is at 12, so the name is the 5 characters from 7,
    // "store", and the plugin sees "get".
    auto full = invoke.command;
    auto bar = full.find('|');
    if (bar == std::string::npos) {
      invoke.resolver.reject(command_not_found(full));
      return;
    }
    auto name = full.substr(prefix.size(), bar - prefix.size());
    auto plugin = core->find_plugin(name);
    // The call moves on to the plugin whole (its body may be many megabytes); the
    // resolver is shared, so answering through either copy is the same.
    Resolver resolver = invoke.resolver;
    invoke.command = full.substr(bar + 1);
    if (!plugin || !plugin->handler || !plugin->handler(handle, invoke)) resolver.reject(command_not_found(full));
    return;
  }
  if (!core->handler || !core->handler(handle, invoke)) invoke.resolver.reject(command_not_found(invoke.command));
}

Builder::Builder() : state_(std::make_shared<StateRegistry>()) {}

Builder& Builder::plugin(Plugin p) {
  plugins_.push_back(std::move(p));
  return *this;
}
Builder& Builder::invoke_handler(InvokeHandler h) {
  handler_ = std::move(h);
  return *this;
}
Builder& Builder::setup(SetupHook h) {
  setup_ = std::move(h);
  return *this;
}

std::expected<App, std::string> Builder::build(Context context, int argc, char** argv) {
  auto core = std::make_shared<AppCore>();
  // Reads the identifier before the next line moves the context away.
  core->paths = PathResolver(context.identifier);
  core->context = std::move(context);
  core->state = state_;
  core->handler = std::move(handler_);
  core->setup = std::move(setup_);
  for (int i = 0; i < argc; ++i) {
    core->argv.emplace_back(argv[i]);
#if VELMORA_DEVELOPER_TOOLS
    // Release builds have no automation: a local program could drive the signed-in app.
    if (std::string_view(argv[i]) == "--automation") core->automation = true;
#endif
  }
  // Comes after the argument loop, whose automation flag it reads, and before the plugins' setup,
  // which may need the toolkit.
  platform_init(core);
  AppHandle handle(core);
  for (auto& p : plugins_) {
    auto shared = std::make_shared<Plugin>(std::move(p));
    {
      std::lock_guard lock(core->plugins_mutex);
      // Listed before its setup runs, so a hook that registers the same name again is refused. The
      // first failing setup ends the build.
      core->plugins.push_back(shared);
    }
    if (shared->setup) {
      if (auto r = shared->setup(handle); !r)
        return std::unexpected(fmt::format("plugin {}: {}", shared->name, r.error()));
    }
  }
  return App(core);
}

int App::run(RunCallback callback) { return platform_run(handle_.core(), std::move(callback)); }

}  // namespace shell
