#include "app/setup.hpp"

#include "app/deep_link_forwarding.hpp"
#include "auth_http/auth_state.hpp"
#include "auth_http/token_store.hpp"
#include "crash/crash_record.hpp"
#include "plugins/deep_link/deep_link_plugin.hpp"
#include "plugins/vaultkeep/vaultkeep_plugin.hpp"
#include "shell/panic.hpp"

namespace app {

using crash::install_native_crash_hook;
using crash::kPendingNativeCrashFile;

std::expected<void, std::string> setup_app(shell::AppHandle& app) {
  auto data_dir = app.path().app_data_dir();
  if (!data_dir) shell::panic("could not resolve app data path: " + data_dir.error());
  install_native_crash_hook(*data_dir / kPendingNativeCrashFile);

  // The token store's key file lives in local data, so that folder is resolved
  // before the store loads rather than after (a failure here is a panic, which
  // now leaves a crash record).
  auto local_dir = app.path().app_local_data_dir();
  if (!local_dir) shell::panic("could not resolve app local data path: " + local_dir.error());

  auto state = app.try_state<auth_http::AuthState>();
  if (!state) shell::panic("state not managed: AuthState");
  // Problems of the token store are reported on standard error; start-up goes on.
  auth_http::load_auth_token_store(*state, *data_dir, *local_dir);

  if (auto registered = app.register_plugin(plugins::vaultkeep_plugin(*local_dir / kVaultkeepSaltFile)); !registered)
    return registered;

  auto forward = [app](const shell::Json& payload) { on_deep_link_urls(app, payload); };
  if (auto links = app.try_state<plugins::deep_link::DeepLinkState>()) {
    links->on_open_url(app, std::move(forward));
  } else {
    // The deep-link plugin was left out of this build: listen all the same.
    app.listen(std::string(plugins::deep_link::kNewUrlEvent), std::move(forward));
  }
  return {};
}

}  // namespace app
