#include "auth_http/scheduler.hpp"

#include <fmt/format.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <utility>

#include "auth_http/token_store.hpp"

namespace auth_http {
namespace {

// expires_at - now - lead, kept inside the 64-bit range.
std::int64_t ms_until_due(std::int64_t expires_at, std::int64_t now_ms) {
  std::int64_t left = 0;
  if (__builtin_sub_overflow(expires_at, now_ms, &left)) {
    return expires_at > now_ms ? INT64_MAX : INT64_MIN;
  }
  std::int64_t due = 0;
  if (__builtin_sub_overflow(left, kRefreshLeadMs, &due)) return INT64_MIN;
  return due;
}

std::optional<AuthTokenData> stored_record(AuthState& state) {
  auto read = read_auth_tokens(*state.tokens);
  if (!read) return std::nullopt;  // the loop only waits on a poisoned slot
  return std::move(*read);
}

}  // namespace

asio::awaitable<void> run_auth_refresh_scheduler(AuthEnv env, AuthState state, std::optional<std::string> base_url,
                                                 std::stop_token stop) {
  while (!stop.stop_requested()) {
    auto first = stored_record(state);
    if (!first) {
      if (!co_await env.sleeper->sleep(kSchedulerPause, stop)) co_return;
      continue;
    }
    if (const std::int64_t wait = ms_until_due(first->expires_at, env.clock->unix_ms()); wait > 0) {
      if (!co_await env.sleeper->sleep(std::chrono::milliseconds(wait), stop)) co_return;
    }

    auto due = stored_record(state);
    if (!due) continue;
    // Refreshed by someone else while we slept: sleep until the new pair is due.
    if (ms_until_due(due->expires_at, env.clock->unix_ms()) > 0) continue;

    auto base = resolve_api_base_url(base_url, due, env.api_bases);
    if (base) {
      auto refreshed = co_await refresh_auth_tokens(env, state, std::move(*due), std::move(*base), stop);
      if (refreshed) continue;
    }
    // Also where a loop whose own refresh was refused ends: the sign-out asked it to stop.
    if (!co_await env.sleeper->sleep(kSchedulerPause, stop)) co_return;
  }
}

std::expected<void, std::string> start_auth_refresh_scheduler(AuthEnv env, AuthState state,
                                                              std::optional<std::string> base_url,
                                                              const asio::any_io_executor& executor) {
  if (auto read = read_auth_tokens(*state.tokens); !read) return std::unexpected(read.error());
  // A base the loop could never use is refused now, not at every refresh.
  if (base_url) {
    if (auto checked = checked_api_base(*base_url, env.api_bases); !checked) return std::unexpected(checked.error());
  }
  if (auto stopped = cancel_refresh_scheduler(*state.scheduler); !stopped) return stopped;

  RefreshLoopHandle handle;
  std::stop_token stop = handle.stop.get_token();
  asio::co_spawn(executor, run_auth_refresh_scheduler(std::move(env), state, std::move(base_url), std::move(stop)),
                 asio::detached);

  auto slot = state.scheduler->lock();
  if (!slot) {
    // Unrecorded, nobody could ever stop it.
    handle.stop.request_stop();
    return std::unexpected(fmt::format("Failed to lock auth refresh scheduler: {}", slot.error()));
  }
  // An overlapping start may have recorded its loop since the cancel above: stop
  // it, so one loop remains.
  if (auto replaced = std::exchange(**slot, std::move(handle))) replaced->stop.request_stop();
  return {};
}

std::expected<void, std::string> stop_auth_refresh_scheduler(AuthState& state) {
  return cancel_refresh_scheduler(*state.scheduler);
}

}  // namespace auth_http
