// The one routine that trades the stored refresh token for a new pair, the
// sign-out that a refused refresh token leads to, and the error-text
// convention of the authentication code ("AUTH_…: message").
#pragma once
#include <asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "auth_http/api_base.hpp"
#include "auth_http/auth_state.hpp"
#include "auth_http/clock.hpp"
#include "auth_http/http_client.hpp"
#include "auth_http/token_record.hpp"

namespace shell {
class AppHandle;
}

namespace auth_http {

// The sign-in state itself failed; these begin the failure text.
inline constexpr std::string_view kAuthRequired = "AUTH_REQUIRED";
inline constexpr std::string_view kAuthTransient = "AUTH_TRANSIENT";
inline constexpr std::string_view kAuthSessionExpired = "AUTH_SESSION_EXPIRED";

// "{code}: {message}".
std::string auth_error(std::string_view code, std::string_view message);

// The answer of a refresh whose caller asked it to stop (only the refresh loop
// does); nobody receives it.
inline constexpr std::string_view kRefreshStopped = "Token refresh stopped";

// What the host's back-end calls need besides the state: the version for the
// application headers, time, and where the blocking sends run. Copied into
// every task, so it must stay cheap to copy.
struct AuthEnv {
  std::string app_version;
  std::shared_ptr<const Clock> clock = system_clock();
  std::shared_ptr<Sleeper> sleeper = steady_sleeper();
  BlockingRunner run_blocking;
  // Where sends to the back end wait, apart from local work, so a back end that
  // holds its replies cannot hold the threads file and SQL calls need; empty:
  // run_blocking.
  BlockingRunner run_network;
  // The back ends that may receive tokens (build settings); nothing else does.
  ApiBases api_bases;
  // Each refresh attempt; fixed for the product, shorter only in tests.
  std::chrono::milliseconds refresh_connect_timeout{8'000};
  std::chrono::milliseconds refresh_request_timeout{15'000};
  // A back-end reply that moves no byte for this long has failed; shorter only in tests.
  std::chrono::seconds stall_window = kStallWindow;
};

// The running application's: its version, its configured back ends, the
// system clock, the runtime's blocking pool and its network pool.
AuthEnv app_auth_env(const shell::AppHandle& app);

// The runner a send to the back end waits on.
inline const BlockingRunner& network_runner(const AuthEnv& env) {
  return env.run_network ? env.run_network : env.run_blocking;
}

using TokenResult = std::expected<AuthTokenData, std::string>;

// Under the refresh lock: re-reads the stored record and compares it with the
// caller's `snapshot`; when the pair is still the snapshot's, posts its refresh
// token to "{base_url}/refresh-token" (only on a configured back-end origin:
// the new record keeps the configured base; three attempts at most, 1 s and 2 s
// apart; 400 and 401 sign out), then stores and returns the new record. When
// someone else already replaced the pair of the same account, returns the
// stored record without a request. `stop` abandons the refresh at its next wait
// with kRefreshStopped; the lock is released on every exit.
asio::awaitable<TokenResult> refresh_auth_tokens(AuthEnv env, AuthState state, AuthTokenData snapshot,
                                                 std::string base_url, std::stop_token stop = {});

// Signs the host out: stops the refresh loop, removes the token file, empties
// the token slot; the first step that fails ends it. Callers hold the refresh lock.
std::expected<void, std::string> clear_auth_state(AuthState& state);

// Writes the file first; only then replaces the slot.
std::expected<void, std::string> save_auth_tokens(TokenSlot& tokens, StorePathSlot& store_path,
                                                  const AuthTokenData& record);

}  // namespace auth_http
