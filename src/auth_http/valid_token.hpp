// Where everything on the host gets an access token: the stored record while
// its token has more than a minute to live, a refreshed one otherwise.
#pragma once
#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "auth_http/refresh.hpp"

namespace auth_http {

// A token is usable while it expires more than this after now.
inline constexpr std::int64_t kValidityMarginMs = 60'000;

// The stored record when usable (no base URL needed); otherwise refreshes it
// with the base URL chosen from `requested_base_url` and the stored record.
asio::awaitable<TokenResult> ensure_valid_access_token(AuthEnv env, AuthState state,
                                                       std::optional<std::string> requested_base_url);

// Refreshes the stored pair now, whatever its expiry.
asio::awaitable<TokenResult> refresh_stored_auth_tokens(AuthEnv env, AuthState state,
                                                        std::optional<std::string> requested_base_url);

}  // namespace auth_http
