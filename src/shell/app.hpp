// The application: built from a context by the Builder, it owns the windows,
// the state registry, the event bus and the plugins. AppHandle is what commands,
// plugins and hooks hold; it is cheap to copy and safe to use from any thread.
#pragma once
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/context.hpp"
#include "shell/events.hpp"
#include "shell/invoke.hpp"
#include "shell/paths.hpp"
#include "shell/plugin.hpp"
#include "shell/state.hpp"
#include "shell/webview.hpp"

namespace shell {

struct AppCore;

class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

  StateRegistry& state() const;
  template <class T>
  bool manage(std::shared_ptr<T> v) const {
    return state().manage(std::move(v));
  }
  template <class T>
  std::shared_ptr<T> try_state() const {
    return state().try_get<T>();
  }

  const PathResolver& path() const;
  const Context& context() const;

  // To every web view that listens to the event, then to host listeners.
  void emit(const std::string& event, const Json& payload) const;
  std::uint64_t listen(std::string event, EventBus::Handler handler) const;
  void unlisten(std::uint64_t id) const;

  std::shared_ptr<Webview> webview(const std::string& label) const;
  std::vector<std::shared_ptr<Webview>> webviews() const;
  std::expected<std::shared_ptr<Webview>, std::string> create_window(const WindowConfig& config) const;

  // Registers a plugin after the build (its setup runs at once).
  std::expected<void, std::string> register_plugin(Plugin plugin) const;

  // Ends the event loop; the process exits with `code`.
  void exit(int code) const;
  void restart() const;

  std::shared_ptr<AppCore> core() const { return core_; }

 private:
  std::shared_ptr<AppCore> core_;
};

// Handles program (non-plugin) commands. Returns false when it does not take the call.
using InvokeHandler = std::function<bool(AppHandle&, Invoke&)>;
using SetupHook = std::function<std::expected<void, std::string>(AppHandle&)>;

enum class RunEvent { Ready, ExitRequested, Exit };
using RunCallback = std::function<void(AppHandle&, RunEvent)>;

class App {
 public:
  explicit App(std::shared_ptr<AppCore> core) : handle_(core) {}
  AppHandle& handle() { return handle_; }
  // Runs the GTK main loop; returns the exit code.
  int run(RunCallback callback = {});

 private:
  AppHandle handle_;
};

class Builder {
 public:
  Builder();
  Builder& plugin(Plugin p);
  template <class T>
  Builder& manage(std::shared_ptr<T> v) {
    state_->manage(std::move(v));
    return *this;
  }
  Builder& invoke_handler(InvokeHandler h);
  Builder& setup(SetupHook h);
  // Initialises the plugins in order. Needs gtk to be initialised (done here).
  std::expected<App, std::string> build(Context context, int argc = 0, char** argv = nullptr);

 private:
  std::vector<Plugin> plugins_;
  std::shared_ptr<StateRegistry> state_;
  InvokeHandler handler_;
  SetupHook setup_;
};

// The refusal for a program command no handler took.
std::string command_not_found(std::string_view name);

}  // namespace shell
