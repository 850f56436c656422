// The page command that sends one back-end request through the host.
#include <utility>

#include "app/bodies/auth.hpp"
#include "auth_http/api_proxy.hpp"
#include "commands/spawned_body.hpp"

namespace app {

using commands::ApiRequest;
using commands::CommandDone;
using commands::spawn_body;

// Returns nothing, so the command table sends no answer of its own: the result reaches the page
// through `done`, which is handed to spawn_body along with the request's work.
void host_api_request(const shell::AppHandle& app, std::shared_ptr<auth_http::AuthState> state, ApiRequest request,
                      CommandDone done) {
  auth_http::AuthEnv env = auth_http::app_auth_env(app);
  // The fields are moved out of this call's own `request`, which must not be read afterwards.
  auth_http::ApiCall call{.api_base_url = std::move(request.api_base_url),
                          .endpoint = std::move(request.endpoint),
                          .method = std::move(request.method),
                          .body = std::move(request.body),
                          .requires_auth = request.requires_auth};
  spawn_body("host_api_request", auth_http::send_api_request(std::move(env), *state, std::move(call)), std::move(done));
}

}  // namespace app
