// The background refresh loop: sleeps until two minutes before the stored
// access token expires, then refreshes it; one loop at most per process,
// recorded in the scheduler slot so a stop, a new start or a sign-out ends it.
#pragma once
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>

#include "auth_http/refresh.hpp"

namespace auth_http {

// Refresh this long before `expiresAt`.
inline constexpr std::int64_t kRefreshLeadMs = 120'000;
// After a failure, and while nothing usable is stored.
inline constexpr std::chrono::milliseconds kSchedulerPause{60'000};

// Stops the running loop (if any) and starts a new one on `executor` with the
// page's base URL; the new loop's handle goes into the scheduler slot.
std::expected<void, std::string> start_auth_refresh_scheduler(AuthEnv env, AuthState state,
                                                              std::optional<std::string> base_url,
                                                              const asio::any_io_executor& executor);

// Asks the recorded loop to stop and empties the slot; never waits for it.
std::expected<void, std::string> stop_auth_refresh_scheduler(AuthState& state);

// The loop itself; returns only once `stop` is requested (at its next wait).
asio::awaitable<void> run_auth_refresh_scheduler(AuthEnv env, AuthState state, std::optional<std::string> base_url,
                                                 std::stop_token stop);

}  // namespace auth_http
