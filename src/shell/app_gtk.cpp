// The app on GTK: one web context for every view (its data folders, cookies and
// schemes), the windows of the configuration, and the main loop.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "shell/app_core.hpp"
#include "shell/automation_gtk.hpp"
#include "shell/glib_ptr.hpp"
#include "shell/panic.hpp"
#include "shell/runtime.hpp"
#include "shell/scheme_gtk.hpp"
#include "shell/window_gtk.hpp"

namespace shell {
namespace {

WebKitWebContext* web_context = nullptr;  // the process has one app

// The views' cookies and site data under the app's own folders, private like its other files.
GObjectPtr<WebKitWebsiteDataManager> data_manager(const AppCore& core) {
  auto data = core.paths.app_data_dir();
  auto cache = core.paths.app_cache_dir();
  std::string data_dir = data ? (*data / "webview").string() : std::string();
  std::string cache_dir = cache ? (*cache / "webview").string() : std::string();
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GObjectPtr<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
      "base-data-directory", data_dir.empty() ? nullptr : data_dir.c_str(), "base-cache-directory",
      cache_dir.empty() ? nullptr : cache_dir.c_str(), nullptr));
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (data_dir.empty()) return manager;
  g_mkdir_with_parents(data_dir.c_str(), 0700);
  // Created here, private like the app's other files: WebKit would make it
  // 0644, and SQLite gives its journal files the database file's mode.
  std::string cookie_file = data_dir + "/cookies.sqlite";
  int fd = ::open(cookie_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    ::fchmod(fd, 0600);
    ::close(fd);
  }
  WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(manager.get());
  webkit_cookie_manager_set_persistent_storage(cookies, cookie_file.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  return manager;
}

}  // namespace

void platform_init(const std::shared_ptr<AppCore>& core) {
  if (web_context) return;
  gtk_init(nullptr, nullptr);
  mark_main_thread();
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  web_context = webkit_web_context_new_with_website_data_manager(data_manager(*core).get());
  G_GNUC_END_IGNORE_DEPRECATIONS
  register_schemes(web_context, *core);
#if VELMORA_DEVELOPER_TOOLS
  if (core->automation) allow_automation(web_context, *core);
#endif
}

std::expected<std::shared_ptr<Webview>, std::string> platform_create_window(const std::shared_ptr<AppCore>& core,
                                                                            const WindowConfig& config) {
  if (!on_main_thread()) return std::unexpected(std::string("windows are created on the main thread"));
  return attach_window(*core, config, new_view(*core, web_context, false));
}

void platform_quit(const std::shared_ptr<AppCore>&) { gtk_main_quit(); }

int platform_run(const std::shared_ptr<AppCore>& core, RunCallback callback) {
  mark_main_thread();
  AppHandle handle(core);
  post_to_main([core, callback, handle]() mutable {
    if (!core->automation) {
      for (auto& w : core->context.windows) {
        if (!w.create) continue;
        auto created = platform_create_window(core, w);
        if (!created) panic("Failed to setup app: " + created.error());
      }
      core->run_setup_once();
    }
    if (callback) callback(handle, RunEvent::Ready);
  });
  gtk_main();
  if (callback) callback(handle, RunEvent::Exit);
  if (core->restart_requested && !core->argv.empty()) {
    std::vector<char*> args;
    for (auto& a : core->argv) args.push_back(a.data());
    args.push_back(nullptr);
    execv("/proc/self/exe", args.data());
  }
  return core->exit_code;
}

}  // namespace shell
