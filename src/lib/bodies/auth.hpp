// Bodies of the account commands: the token store, its refresh scheduler and
// the authorised request to the back end. Failure texts may begin with
// "AUTH_REQUIRED", "AUTH_SESSION_EXPIRED" or "AUTH_TRANSIENT".
#pragma once
#include <expected>
#include <string>

#include "auth_http/auth_state.hpp"
#include "lib/command_records.hpp"

namespace lib {

// Each resolves to the stored `AuthTokenData` as JSON.
CommandResult store_auth_tokens(auth_http::AuthState& state, const StoreAuthTokensRequest& request);
CommandResult get_auth_token(auth_http::AuthState& state, const GetAuthTokenRequest& request);
CommandResult refresh_auth_token(auth_http::AuthState& state, const GetAuthTokenRequest& request);
// The stored record, or null; never refreshes.
CommandResult get_stored_auth_tokens(auth_http::AuthState& state);

// Null on success.
CommandResult start_auth_refresh_scheduler(auth_http::AuthState& state, const GetAuthTokenRequest& request);
CommandResult clear_auth_tokens(auth_http::AuthState& state);
// Runs on the main thread: takes one lock and never waits for the loop.
std::expected<void, std::string> cancel_refresh_scheduler(auth_http::AuthState& state);

// The response's JSON value, null for an empty body, or {"message": text}.
CommandResult host_api_request(auth_http::AuthState& state, const ApiRequest& request);

}  // namespace lib
