#include "lib/setup.hpp"

#include "auth_http/auth_state.hpp"
#include "auth_http/token_store.hpp"
#include "shell/panic.hpp"

namespace lib {

std::expected<void, std::string> setup_app(shell::AppHandle& app) {
  auto data_dir = app.path().app_data_dir();
  if (!data_dir) shell::panic("could not resolve app data path: " + data_dir.error());
  // The token key lives in local data, so that folder is needed before the store loads.
  auto local_dir = app.path().app_local_data_dir();
  if (!local_dir) shell::panic("could not resolve app local data path: " + local_dir.error());

  auto state = app.try_state<auth_http::AuthState>();
  if (!state) shell::panic("state not managed: AuthState");
  // Problems of the token store are reported on standard error; start-up goes on.
  auth_http::load_auth_token_store(*state, *data_dir, *local_dir);
  return {};
}

}  // namespace lib
