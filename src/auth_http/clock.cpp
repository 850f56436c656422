#include "auth_http/clock.hpp"

#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <mutex>

#include "auth_http/jwt_claims.hpp"

namespace auth_http {
namespace {

class SystemClock final : public Clock {
 public:
  std::int64_t unix_ms() const override { return unix_time_ms(); }
};

// A steady timer whose cancel may come from any thread (the stop of a loop
// arrives on the main thread while the loop waits on a worker).
struct GuardedTimer {
  explicit GuardedTimer(const asio::any_io_executor& executor) : timer(executor) {}
  std::mutex mutex;
  asio::steady_timer timer;
  bool stopped = false;  // guarded by mutex
};

// Waits on the timer unless a stop came first. Started under the same lock as
// the cancel, so a stop never slips between the check and the wait.
//
// Not a coroutine, and called with no temporary argument: g++ 12 destroys the
// captures of a lambda written inside a co_await expression once more than it
// made them, which here dropped the last reference to `state` early and freed it
// under the sleeping coroutine.
asio::awaitable<bool> wait_unless_stopped(const std::shared_ptr<GuardedTimer>& state) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(bool)>(
      [state](auto handler) {
        std::lock_guard lock(state->mutex);
        if (state->stopped) {
          asio::post(state->timer.get_executor(),
                     [handler = std::move(handler)]() mutable { std::move(handler)(false); });
          return;
        }
        state->timer.async_wait(
            [handler = std::move(handler)](std::error_code ec) mutable { std::move(handler)(!ec); });
      },
      asio::use_awaitable);
}

class SteadySleeper final : public Sleeper {
 public:
  asio::awaitable<bool> sleep(std::chrono::milliseconds duration, std::stop_token stop) override {
    if (stop.stop_requested()) co_return false;
    // Far beyond any token's life, and still inside the timer's range.
    constexpr std::chrono::milliseconds kLongest = std::chrono::hours(24 * 365 * 100);
    if (duration > kLongest) duration = kLongest;
    if (duration < std::chrono::milliseconds::zero()) duration = std::chrono::milliseconds::zero();

    const auto executor = co_await asio::this_coro::executor;
    const auto state = std::make_shared<GuardedTimer>(executor);
    state->timer.expires_after(duration);
    std::stop_callback on_stop(stop, [state] {
      std::lock_guard lock(state->mutex);
      state->stopped = true;
      state->timer.cancel();
    });
    const bool ran_out = co_await wait_unless_stopped(state);
    co_return ran_out && !stop.stop_requested();
  }
};

}  // namespace

std::shared_ptr<const Clock> system_clock() {
  static const auto clock = std::make_shared<SystemClock>();
  return clock;
}

std::shared_ptr<Sleeper> steady_sleeper() {
  static const auto sleeper = std::make_shared<SteadySleeper>();
  return sleeper;
}

}  // namespace auth_http
