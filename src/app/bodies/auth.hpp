// Bodies of the account commands: the token store, its refresh scheduler and
// the authorised request to the back end. Failure texts may begin with
// "AUTH_REQUIRED", "AUTH_SESSION_EXPIRED" or "AUTH_TRANSIENT".
#pragma once
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "auth_http/auth_state.hpp"
#include "commands/command_records.hpp"
#include "shell/app.hpp"

namespace app {

// Each answers with the stored `AuthTokenData` as JSON.
void store_auth_tokens(const shell::AppHandle& app, std::shared_ptr<auth_http::AuthState> state,
                       commands::StoreAuthTokensRequest request, commands::CommandDone done);
void get_auth_token(const shell::AppHandle& app, std::shared_ptr<auth_http::AuthState> state,
                    commands::GetAuthTokenRequest request, commands::CommandDone done);
void refresh_auth_token(const shell::AppHandle& app, std::shared_ptr<auth_http::AuthState> state,
                        commands::GetAuthTokenRequest request, commands::CommandDone done);
// The stored record, or null; never refreshes.
commands::CommandResult get_stored_auth_tokens(auth_http::AuthState& state);

// Null on success; the loop keeps running on the task runtime.
commands::CommandResult start_auth_refresh_scheduler(const shell::AppHandle& app, auth_http::AuthState& state,
                                                     const commands::GetAuthTokenRequest& request);
// Answers null on success.
void clear_auth_tokens(const shell::AppHandle& app, std::shared_ptr<auth_http::AuthState> state,
                       commands::CommandDone done);
// Runs on the main thread: takes one lock and never waits for the loop.
std::expected<void, std::string> cancel_refresh_scheduler(auth_http::AuthState& state);

// The real body: the reply's JSON value ({} for an empty 2xx reply), {"message":
// text} for a text reply, or the failure text. Answers once through `done`.
void host_api_request(const shell::AppHandle& app, std::shared_ptr<auth_http::AuthState> state,
                      commands::ApiRequest request, commands::CommandDone done);

}  // namespace app
