/*
 * Answers the stored record, refreshed where needed. Both entry points read the slot, settle the
 * base URL and hand record and base to refresh_auth_tokens; the first returns early while the
 * token is still usable, the second refreshes regardless.
 */
#include "auth_http/valid_token.hpp"

#include "auth_http/token_store.hpp"

namespace auth_http {
namespace {

// An empty slot becomes an error here, so callers hold a real record afterwards.
TokenResult read_stored(AuthState& state) {
  auto read = read_auth_tokens(*state.tokens);
  if (!read) return std::unexpected(read.error());
  if (!*read) return std::unexpected(auth_error(kAuthRequired, "Authentication required"));
  return std::move(**read);
}

// More than the margin left; saturating, so extreme expiries compare sensibly.
bool is_usable(std::int64_t expires_at, std::int64_t now_ms) {
  std::int64_t deadline = 0;
  // If now plus the margin passes the 64-bit maximum, no expiry can lie beyond it.
  if (__builtin_add_overflow(now_ms, kValidityMarginMs, &deadline)) return false;
  return expires_at > deadline;
}

}  // namespace

asio::awaitable<TokenResult> ensure_valid_access_token(AuthEnv env, AuthState state,
                                                       std::optional<std::string> requested_base_url) {
  auto stored = read_stored(state);
  if (!stored) co_return stored;
  // Comes before the base is resolved, so a usable token is returned even when the requested base
  // would be refused.
  if (is_usable(stored->expires_at, env.clock->unix_ms())) co_return stored;
  auto base_url = resolve_api_base_url(requested_base_url, *stored, env.api_bases);
  if (!base_url) co_return std::unexpected(base_url.error());
  co_return co_await refresh_auth_tokens(std::move(env), std::move(state), std::move(*stored), std::move(*base_url));
}

asio::awaitable<TokenResult> refresh_stored_auth_tokens(AuthEnv env, AuthState state,
                                                        std::optional<std::string> requested_base_url) {
  auto stored = read_stored(state);
  if (!stored) co_return stored;
  auto base_url = resolve_api_base_url(requested_base_url, *stored, env.api_bases);
  if (!base_url) co_return std::unexpected(base_url.error());
  co_return co_await refresh_auth_tokens(std::move(env), std::move(state), std::move(*stored), std::move(*base_url));
}

}  // namespace auth_http
