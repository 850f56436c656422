/*
 * Puts a token pair from the page into the store, reads the held record, or signs out. A pair
 * passes the base check, gets its expiry from its own token, and is then compared with the stored
 * record under the refresh lock before it is saved. Reading goes straight to the slot.
 */
#include "auth_http/token_commands.hpp"

#include <asio/use_awaitable.hpp>

#include "auth_http/jwt_claims.hpp"
#include "auth_http/token_store.hpp"

namespace auth_http {

asio::awaitable<TokenResult> store_auth_tokens(std::shared_ptr<const Clock> clock, AuthState state, NewTokenPair pair,
                                               ApiBases api_bases) {
  if (pair.api_base_url) {
    auto checked = checked_api_base(*pair.api_base_url, api_bases);
    if (!checked) co_return std::unexpected(std::move(checked.error()));
    pair.api_base_url = configured_api_base(*checked, api_bases);
  }
  // The base check comes before this wait, so a refused pair does not queue. The lock has to span
  // the read, the comparison and the save, or a refresh finishing between them would be
  // overwritten.
  AsyncMutex::Lock lock = co_await state.refresh_lock->async_lock(asio::use_awaitable);
  AuthTokenData incoming{.token = std::move(pair.token),
                         .refresh_token = std::move(pair.refresh_token),
                         .expires_at = 0,
                         .user_id = std::move(pair.user_id),
                         .email = std::move(pair.email),
                         .api_base_url = std::move(pair.api_base_url)};
  incoming.expires_at = jwt_expiry_ms(incoming.token, clock->unix_ms());

  auto read = read_auth_tokens(*state.tokens);
  if (!read) co_return std::unexpected(read.error());
  // With equal expiries the incoming pair wins; the stored one stays only if strictly later.
  if (const auto& stored = *read;
      stored && is_same_account(stored->token, incoming.token) && stored->expires_at > incoming.expires_at) {
    // An older pair of the same account arriving late must not undo a refresh.
    co_return *stored;
  }
  if (auto saved = save_auth_tokens(*state.tokens, *state.store_path, incoming); !saved) {
    co_return std::unexpected(saved.error());
  }
  co_return incoming;
}

std::expected<std::optional<AuthTokenData>, std::string> get_stored_auth_tokens(AuthState& state) {
  return read_auth_tokens(*state.tokens);
}

asio::awaitable<std::expected<void, std::string>> clear_auth_tokens(AuthState state) {
  AsyncMutex::Lock lock = co_await state.refresh_lock->async_lock(asio::use_awaitable);
  co_return clear_auth_state(state);
}

}  // namespace auth_http
