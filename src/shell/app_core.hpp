// Internal state behind AppHandle. Not for use outside src/shell.
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace shell {

struct AppCore : std::enable_shared_from_this<AppCore> {
  Context context;
  PathResolver paths{""};
  std::shared_ptr<StateRegistry> state;
  EventBus bus;
  InvokeHandler handler;
  SetupHook setup;
  bool automation = false;  // started by a WebDriver session
  bool setup_done = false;

  std::mutex plugins_mutex;
  std::vector<std::shared_ptr<Plugin>> plugins;

  std::mutex windows_mutex;
  std::map<std::string, std::shared_ptr<Webview>> windows;

  int exit_code = 0;
  bool restart_requested = false;
  std::vector<std::string> argv;

  std::shared_ptr<Plugin> find_plugin(std::string_view name);
  std::vector<std::string> init_scripts();
  void run_setup_once();
};

// Routes one page call: access check, then plugin or program handler.
void dispatch_invoke(const std::shared_ptr<AppCore>& core, Invoke invoke);

// Platform layer (the *_gtk.cpp files: app, window, schemes, navigation, automation).
std::expected<std::shared_ptr<Webview>, std::string> platform_create_window(const std::shared_ptr<AppCore>& core,
                                                                            const WindowConfig& config);
void platform_init(const std::shared_ptr<AppCore>& core);
int platform_run(const std::shared_ptr<AppCore>& core, RunCallback callback);
void platform_quit(const std::shared_ptr<AppCore>& core);

}  // namespace shell
