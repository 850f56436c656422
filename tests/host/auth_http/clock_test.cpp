/*
 * Runs real sleeps on a thread pool and checks how each one ends: by running out, by a stop from
 * another thread, by a stop requested beforehand, or by a stop during a duration beyond the
 * timer's range. One helper starts the sleep, optionally stops it, and blocks for the result. Each
 * case has its own stop source, since a stop request cannot be taken back.
 */
#include "auth_http/clock.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <future>
#include <thread>

namespace auth_http {
namespace {

using namespace std::chrono_literals;

// Runs one sleep on a pool and reports its outcome and real length.
struct SleepRun {
  bool ran_out = false;
  std::chrono::steady_clock::duration took{};
};

SleepRun sleep_on(asio::thread_pool& pool, std::chrono::milliseconds duration, std::stop_source& stop,
                  std::chrono::milliseconds stop_after = -1ms) {
  std::promise<bool> done;
  // The completion handler refers to the local promise. The get() at the end blocks until it is
  // set, even after the 5 s check has failed.
  auto result = done.get_future();
  const auto started = std::chrono::steady_clock::now();
  asio::co_spawn(pool, steady_sleeper()->sleep(duration, stop.get_token()),
                 [&done](std::exception_ptr, bool ran_out) { done.set_value(ran_out); });
  // The default of -1 ms means no stop from here; 0 ms would stop at once.
  if (stop_after >= 0ms) {
    std::this_thread::sleep_for(stop_after);
    stop.request_stop();  // from another thread than the sleeper's
  }
  EXPECT_EQ(result.wait_for(5s), std::future_status::ready);
  return {result.get(), std::chrono::steady_clock::now() - started};
}

TEST(SteadySleeper, RunsOutOrEndsEarlyOnStop) {
  asio::thread_pool pool(2);
  {
    std::stop_source stop;
    const auto run = sleep_on(pool, 30ms, stop);
    EXPECT_TRUE(run.ran_out);
    EXPECT_GE(run.took, 30ms);
  }
  {
    std::stop_source stop;
    const auto run = sleep_on(pool, 60s, stop, 50ms);
    EXPECT_FALSE(run.ran_out);
    EXPECT_LT(run.took, 2s);
  }
  {
    std::stop_source stop;
    stop.request_stop();
    const auto run = sleep_on(pool, 60s, stop);
    EXPECT_FALSE(run.ran_out);
    EXPECT_LT(run.took, 1s);
  }
  {
    // Far beyond the timer's range: clamped, not wrapped into the past.
    std::stop_source stop;
    const auto run = sleep_on(pool, std::chrono::milliseconds(INT64_MAX), stop, 50ms);
    EXPECT_FALSE(run.ran_out);
  }
  EXPECT_GT(system_clock()->unix_ms(), 1'700'000'000'000);
  pool.join();
}

}  // namespace
}  // namespace auth_http
