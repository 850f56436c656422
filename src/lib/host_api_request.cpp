// The page command that sends one back-end request through the host.
#include <asio/co_spawn.hpp>
#include <exception>
#include <utility>

#include "auth_http/api_proxy.hpp"
#include "lib/bodies/auth.hpp"
#include "lib/command_table.hpp"
#include "shell/runtime.hpp"

namespace lib {

// Starts one back-end request as a coroutine on the shared task runtime and gives the answer
// through `done`, not through a return value. The request's fields are moved into an ApiCall, the
// environment carries the app's version and a runner for blocking work, and the completion handler
// turns the coroutine's outcome into a single CommandDone call.
void host_api_request(const shell::AppHandle& app, std::shared_ptr<auth_http::AuthState> state, ApiRequest request,
                      CommandDone done) {
  auth_http::AuthEnv env;
  env.app_version = app.context().version;
  env.run_blocking = auth_http::runtime_blocking_runner();
  auth_http::ApiCall call{.api_base_url = std::move(request.api_base_url),
                          .endpoint = std::move(request.endpoint),
                          .method = std::move(request.method),
                          .body = std::move(request.body),
                          .requires_auth = request.requires_auth};
  asio::co_spawn(shell::TaskRuntime::instance().io(),
                 auth_http::send_api_request(std::move(env), *state, std::move(call)),
                 [done = std::move(done)](std::exception_ptr failure, auth_http::ApiResult result) {
                   // An empty exception_ptr means the coroutine returned, so `result` holds its
                   // answer. Otherwise the exception decides, and its text can be read only by
                   // rethrowing it.
                   if (!failure) {
                     done(std::move(result));
                     return;
                   }
                   try {
                     std::rethrow_exception(failure);
                   } catch (const std::exception& e) {
                     done(std::unexpected(command_failed("host_api_request", e.what())));
                   } catch (...) {
                     done(std::unexpected(command_failed("host_api_request", "unknown exception")));
                   }
                 });
}

}  // namespace lib
