/*
 * Trades the stored refresh token for a new pair under one lock, and holds the helpers that change
 * the token file and the token slot together. A refresh takes the lock, reads the slot again,
 * sends, and then saves the new pair or signs out. Callers of the same account that waited through
 * a successful refresh find the new pair in the slot and send nothing themselves.
 */
#include "auth_http/refresh.hpp"

#include <fmt/format.h>

#include <asio/use_awaitable.hpp>
#include <cstdint>

#include "auth_http/jwt_claims.hpp"
#include "auth_http/request_helpers.hpp"
#include "auth_http/token_store.hpp"
#include "shell/text.hpp"

namespace auth_http {
namespace {

constexpr std::uint32_t kMaxAttempts = 3;
constexpr std::chrono::milliseconds kFirstPause{1'000};

// Called anew for each attempt, so a retry carries its own correlation identifier.
HttpRequest refresh_request(const AuthEnv& env, const std::string& url, const std::string& refresh_token) {
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  add_correlation_id(request, next_correlation_id());
  request.merge_headers(add_app_headers(env.app_version));
  request.set_json_body(shell::Json{{"refreshToken", refresh_token}});
  return request;
}

}  // namespace

std::string auth_error(std::string_view code, std::string_view message) { return fmt::format("{}: {}", code, message); }

std::expected<void, std::string> clear_auth_state(AuthState& state) {
  if (auto stopped = cancel_refresh_scheduler(*state.scheduler); !stopped) return stopped;
  // The slot is emptied last: if the file cannot be removed, this returns with the record still in
  // memory.
  if (auto removed = persist_auth_tokens(*state.store_path, std::nullopt); !removed) return removed;
  return set_auth_tokens_state(*state.tokens, std::nullopt);
}

std::expected<void, std::string> save_auth_tokens(TokenSlot& tokens, StorePathSlot& store_path,
                                                  const AuthTokenData& record) {
  // A failed write returns here with the slot still holding the old record, so memory does not run
  // ahead of the disk.
  if (auto written = persist_auth_tokens(store_path, record); !written) return written;
  return set_auth_tokens_state(tokens, record);
}

// The arguments are taken by value because the coroutine frame goes on using them across its
// waits, when the caller's own objects may be gone.
asio::awaitable<TokenResult> refresh_auth_tokens(AuthEnv env, AuthState state, AuthTokenData snapshot,
                                                 std::string base_url, std::stop_token stop) {
  // Held to the end of this frame: every return, and a frame destroyed unfinished, releases it.
  AsyncMutex::Lock lock = co_await state.refresh_lock->async_lock(asio::use_awaitable);
  // A stopped waiter still gets its turn in the queue; it just passes it on.
  if (stop.stop_requested()) co_return std::unexpected(std::string(kRefreshStopped));

  // Read only after the lock is held, so it sees what the previous holder saved or cleared.
  auto read = read_auth_tokens(*state.tokens);
  if (!read) co_return std::unexpected(read.error());
  if (!*read) co_return std::unexpected(auth_error(kAuthRequired, "Authentication required"));
  AuthTokenData stored = std::move(**read);
  // The refresh token tells whether the pair changed. If the snapshot holds "R1" and the previous
  // holder saved "R2" for the same account, the "R2" record is the answer; sending "R1" again
  // would spend a request on a replaced token.
  if (stored.refresh_token != snapshot.refresh_token) {
    // Someone refreshed or stored while this caller waited.
    if (is_same_account(stored.token, snapshot.token)) co_return stored;
    co_return std::unexpected(auth_error(kAuthRequired, "Account changed during refresh"));
  }

  // The refresh token goes to a configured back end only, whoever chose the base.
  auto checked_base = checked_api_base(base_url, env.api_bases);
  if (!checked_base) co_return std::unexpected(std::move(checked_base.error()));
  auto client =
      std::make_shared<HttpClient>(HttpClientOptions{.connect_timeout = env.refresh_connect_timeout,
                                                     .request_timeout = std::optional(env.refresh_request_timeout),
                                                     .low_speed = {.bytes_per_second = 1, .window = env.stall_window}});
  if (!client->usable()) {
    co_return std::unexpected(auth_error(
        kAuthTransient, fmt::format("Could not create HTTP client: {}", "the HTTP client could not be initialised")));
  }
  const std::string url = join_api_url(*checked_base, "/refresh-token");

  std::string last_failure;
  for (std::uint32_t attempt = 0; attempt < kMaxAttempts; ++attempt) {
    HttpResult reply = co_await async_send(client, refresh_request(env, url, stored.refresh_token), network_runner(env),
                                           stop, asio::use_awaitable);
    if (!reply) {
      // A send that fails, or a status outside 2xx other than 400 and 401, is only remembered here
      // and leads to the next attempt.
      last_failure = fmt::format("Token refresh request failed: {}", reply.error());
    } else if (reply->status >= 200 && reply->status <= 299) {
      // A 2xx reply that cannot be used ends the refresh at once, without a retry, and leaves the
      // stored record as it was.
      auto parsed = shell::parse_json_bounded(reply->body, shell::json_limits::kTokenReply);
      if (!parsed) {
        co_return std::unexpected(
            auth_error(kAuthTransient, fmt::format("Failed to parse token refresh response: {}", parsed.error())));
      }
      const shell::Json body = std::move(*parsed);
      // For a body that is no object, end() is only a placeholder: the is_object test below comes
      // first, so the iterator is not dereferenced.
      const auto token = body.is_object() ? body.find("token") : body.end();
      if (!body.is_object() || token == body.end() || !token->is_string()) {
        co_return std::unexpected(auth_error(kAuthTransient, "Refresh response did not include an access token"));
      }
      const auto refresh = body.find("refreshToken");
      if (refresh == body.end() || !refresh->is_string()) {
        co_return std::unexpected(auth_error(kAuthTransient, "Refresh response did not include a refresh token"));
      }
      // Starts from the stored record so that fields the reply does not renew carry over.
      AuthTokenData renewed = stored;
      renewed.token = token->get<std::string>();
      renewed.refresh_token = refresh->get<std::string>();
      // Passing the time makes the one-hour fallback count from env.clock instead of the system
      // clock.
      renewed.expires_at = jwt_expiry_ms(renewed.token, env.clock->unix_ms());
      renewed.api_base_url = configured_api_base(*checked_base, env.api_bases);
      // The new pair is returned only once both file and slot hold it; a failed save is reported
      // as a failed refresh.
      if (auto saved = save_auth_tokens(*state.tokens, *state.store_path, renewed); !saved) {
        co_return std::unexpected(saved.error());
      }
      co_return renewed;
    } else {
      last_failure =
          fmt::format("Token refresh failed with status {}: {}", reply->status, shell::valid_utf8(reply->body));
      if (reply->status == 400 || reply->status == 401) {
        // The back end refused the refresh token: sign out, no retry.
        if (auto cleared = clear_auth_state(state); !cleared) co_return std::unexpected(cleared.error());
        co_return std::unexpected(auth_error(kAuthSessionExpired, "Session expired. Please log in again."));
      }
    }
    if (attempt + 1 < kMaxAttempts) {
      // The shift doubles the pause: 1,000 ms times 1 after attempt 0, times 2 after attempt 1.
      // The last attempt has no pause after it, and a false result means the wait was stopped.
      if (!co_await env.sleeper->sleep(kFirstPause * (1u << attempt), stop)) {
        co_return std::unexpected(std::string(kRefreshStopped));
      }
    }
  }
  // Reached only when every attempt failed; the text is that of the last one, since each failure
  // overwrites the one before.
  co_return std::unexpected(auth_error(kAuthTransient, last_failure));
}

}  // namespace auth_http
