// The token-store commands of the page's session service: hand the host a
// pair, read what it holds, sign it out. Storing and clearing queue on the
// refresh lock with the refreshes.
#pragma once
#include <asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "auth_http/auth_state.hpp"
#include "auth_http/clock.hpp"
#include "auth_http/refresh.hpp"

namespace auth_http {

// A pair as the page hands it in; the host computes the expiry itself.
struct NewTokenPair {
  std::string token;
  std::string refresh_token;
  std::optional<std::string> user_id;
  std::optional<std::string> email;
  std::optional<std::string> api_base_url;
};

// The record the host holds afterwards: the stored one when it belongs to the
// same account and expires later (nothing written), else the new one. A base
// named with the pair must lie on a configured back-end origin; the record
// keeps the configured base.
asio::awaitable<TokenResult> store_auth_tokens(std::shared_ptr<const Clock> clock, AuthState state, NewTokenPair pair,
                                               ApiBases api_bases);

// The stored record, or nothing; never waits for the refresh lock.
std::expected<std::optional<AuthTokenData>, std::string> get_stored_auth_tokens(AuthState& state);

// Signs out under the refresh lock (see clear_auth_state).
asio::awaitable<std::expected<void, std::string>> clear_auth_tokens(AuthState state);

}  // namespace auth_http
