#include "app/run.hpp"

#include <fmt/format.h>
#include <glib.h>
#include <openssl/crypto.h>
#include <pthread.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "acl/picked_paths.hpp"
#include "app/command_table.hpp"
#include "app/deep_link_forwarding.hpp"
#include "app/setup.hpp"
#include "auth_http/auth_state.hpp"
#include "auth_http/token_protection.hpp"
#include "auth_http/token_store.hpp"
#include "context/generated_context.hpp"
#include "crash/crash_record.hpp"
#include "media_server/media_server.hpp"
#include "mobile/app_review.hpp"
#include "mobile/orientation.hpp"
#include "mobile/push_notifications.hpp"
#include "plugins/app/app_plugin.hpp"
#include "plugins/deep_link/deep_link_plugin.hpp"
#include "plugins/dialog/dialog_plugin.hpp"
#include "plugins/event/event_plugin.hpp"
#include "plugins/external_links/external_links_plugin.hpp"
#include "plugins/fs/fs_plugin.hpp"
#include "plugins/http/http_plugin.hpp"
#include "plugins/opener/opener_plugin.hpp"
#include "plugins/os/os_plugin.hpp"
#include "plugins/path/path_ops.hpp"
#include "plugins/process/process_plugin.hpp"
#include "plugins/resources/resources_plugin.hpp"
#include "plugins/single_instance/single_instance_plugin.hpp"
#include "plugins/sql/sql_plugin.hpp"
#include "plugins/unsupported/unsupported_plugin.hpp"
#include "plugins/updater/updater_plugin.hpp"
#include "plugins/webview/webview_plugin.hpp"
#include "plugins/window/window_plugin.hpp"
#include "shell/panic.hpp"
#include "shell/path_rules.hpp"
#include "shell/runtime.hpp"

namespace app {
namespace {

// The host's secret files, named again in the file policy: the names must agree.
static_assert(shell::kHostSecrets[0].name == auth_http::kTokenKeyFileName);
static_assert(shell::kHostSecrets[1].name == auth_http::kTokenFileName);
static_assert(shell::kHostSecrets[3].name == kVaultkeepSaltFile);
static_assert(shell::kHostSecrets[7].name == crash::kPendingNativeCrashFile);

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

shell::Plugin named(const char* name) {
  return shell::Plugin{.name = name, .setup = {}, .handler = {}, .commands = {}, .init_scripts = {}};
}

// The shell's core plugins.
std::vector<shell::Plugin> core_plugins() {
  std::vector<shell::Plugin> out;
  out.push_back(plugins::event_plugin());
  out.push_back(plugins::path_plugin());
  out.push_back(plugins::app_plugin());
  out.push_back(plugins::window_plugin());
  out.push_back(plugins::webview_plugin());
  out.push_back(plugins::resources_plugin());
  for (const char* name : {"image", "menu", "tray"}) out.push_back(plugins::unsupported_plugin(name));
  return out;
}

// Plugins in registration order; their commands are addressed by these names.
std::vector<shell::Plugin> app_plugins(const std::shared_ptr<plugins::opener::Launcher>& launcher,
                                       const std::shared_ptr<plugins::dialog::Dialogs>& dialogs) {
  std::vector<shell::Plugin> out;
  out.push_back(plugins::updater_plugin());
  out.push_back(plugins::process_plugin());
  // A second launch hands its arguments over here and ends while the app is built.
  out.push_back(plugins::single_instance_plugin(on_second_instance));
  out.push_back(plugins::deep_link_plugin());
  // It carries the one link-click script: target "_blank" links and Ctrl/Shift clicks.
  out.push_back(plugins::opener_plugin(launcher));
  out.push_back(plugins::http_plugin());
  out.push_back(plugins::external_links_plugin(launcher));
  out.push_back(plugins::os_plugin());
  out.push_back(plugins::dialog_plugin(dialogs));
  out.push_back(plugins::fs_plugin());
  out.push_back(plugins::sql_plugin());
  out.push_back(mobile::orientation_plugin());
  out.push_back(mobile::app_review_plugin());
  out.push_back(mobile::push_notifications_plugin());
  out.push_back(named("video-trim"));
  out.push_back(named("video-inference"));
  return out;
}

struct ContextJob {
  const std::function<shell::Context()>* build;
  std::optional<shell::Context> context;
  bool panicked = true;
  std::string reason;
};

void* build_context(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  shell::begin_host_thread("gen-context");
  try {
    job->context = (*job->build)();
    job->panicked = false;
  } catch (const std::exception& e) {
    job->reason = e.what();
  } catch (...) {
    job->reason = "unknown error";
  }
  return nullptr;
}

}  // namespace

shell::Context create_context_on_thread(const std::function<shell::Context()>& build) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  ContextJob job{&build, std::nullopt, true, {}};
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_context, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) shell::panic(fmt::format("unable to create thread with 8MiB stack: {}", std::strerror(rc)));
  pthread_join(thread, nullptr);
  if (job.panicked) {
    std::fprintf(stderr, "the generated context panicked during creation: %s\n", job.reason.c_str());
    std::fflush(stderr);
    std::_Exit(101);
  }
  return std::move(*job.context);
}

void run(int argc, char** argv, RunExtras extras) {
  // A request still running on its own thread as the process exits (a page
  // fetch, a back-end call) may touch TLS: OpenSSL's exit handler must not free
  // its locks under it. Asked first, before libcurl initialises OpenSSL.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  // Whatever the app, its libraries and its ffmpeg runs create is its user's
  // alone; the app's own files are made private explicitly as well.
  ::umask(077);
#if !VELMORA_DEVELOPER_TOOLS
  // Nor a remote inspector port that any local user could reach; cleared while
  // this is still the only thread, before the web view reads it.
  g_unsetenv("WEBKIT_INSPECTOR_SERVER");
  g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
#endif
  shell::Builder builder;
  for (auto& p : core_plugins()) builder.plugin(std::move(p));
  auto launcher = extras.launcher ? extras.launcher : plugins::opener::gio_launcher();
  for (auto& p : app_plugins(launcher, extras.dialogs)) builder.plugin(std::move(p));
  for (auto& p : extras.plugins) builder.plugin(std::move(p));
  builder.manage(std::make_shared<auth_http::AuthState>());
  // Files and folders the user picked or dropped: the only targets of the broad "*/**" file scope.
  auto picked = std::make_shared<acl::UserPickedPaths>();
  builder.manage(picked);
  // Links that leave the window go through the opener's open_url (see the
  // shell's navigation policy), so they meet the same rules as the page's calls.
  auto extra_handler = std::move(extras.handler);
  builder.invoke_handler([extra_handler](shell::AppHandle& app, shell::Invoke& call) {
    if (extra_handler && extra_handler(app, call)) return true;
    return app_invoke_handler(app, call);
  });

  builder.setup(setup_app);

  auto context = create_context_on_thread([] { return context::create_generated_context(); });
  if (extras.wrap_access) context.access_check = extras.wrap_access(std::move(context.access_check));
  context.user_picked = [picked](const std::filesystem::path& path) { return picked->admits(path); };

  // Local videos for the page's media element; the page's policy names its port.
  auto media = std::make_shared<media_server::MediaServer>();
  builder.manage(media);
  context.media_port = [media]() -> std::optional<std::uint16_t> {
    auto port = media->port();
    if (!port) std::fprintf(stderr, "%s\n", port.error().c_str());
    return port ? std::optional<std::uint16_t>(*port) : std::nullopt;
  };

  auto app = builder.build(std::move(context), argc, argv);
  if (!app) shell::panic("error while building the application: " + app.error());
  const int code = app->run();
  plugins::release_single_instance(app->handle());
  std::exit(code);
}

}  // namespace app
