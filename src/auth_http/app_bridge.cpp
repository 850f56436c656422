// The entry points that need the running shell. Kept apart so the rest of the
// module builds and tests without an application.
#include "auth_http/http_client.hpp"
#include "auth_http/refresh.hpp"
#include "auth_http/request_helpers.hpp"
#include "shell/app.hpp"
#include "shell/runtime.hpp"

namespace auth_http {

std::vector<HttpHeader> add_app_headers(const shell::AppHandle& app) { return add_app_headers(app.context().version); }

BlockingRunner runtime_blocking_runner() {
  return [](std::function<void()> job) { shell::TaskRuntime::instance().spawn_blocking(std::move(job)); };
}

AuthEnv app_auth_env(const shell::AppHandle& app) {
  AuthEnv env;
  env.app_version = app.context().version;
  env.api_bases = app.context().api_bases;
  env.run_blocking = runtime_blocking_runner();
  env.run_network = [](std::function<void()> job) { shell::TaskRuntime::instance().spawn_network(std::move(job)); };
  return env;
}

}  // namespace auth_http
