#include "auth_http/async_mutex.hpp"

#include <gtest/gtest.h>

#include <asio/bind_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <vector>

namespace auth_http {
namespace {

using namespace std::chrono_literals;

TEST(AsyncMutex, WaitersGetTheLockInArrivalOrder) {
  asio::io_context io;
  AsyncMutex mutex;
  std::vector<int> order;
  auto held = mutex.try_lock();
  ASSERT_TRUE(held.has_value());

  for (int i = 1; i <= 4; ++i) {
    asio::co_spawn(
        io,
        [&, i]() -> asio::awaitable<void> {
          auto lock = co_await mutex.async_lock(asio::use_awaitable);
          order.push_back(i);
          // Hold it across a suspension: the next waiter must not slip in.
          asio::steady_timer timer(io, 5ms);
          co_await timer.async_wait(asio::use_awaitable);
          order.push_back(-i);
        },
        asio::detached);
    io.poll();  // lets task i start waiting before task i+1 is spawned
  }
  EXPECT_TRUE(order.empty());
  EXPECT_FALSE(mutex.try_lock().has_value());
  held->unlock();
  io.run();
  EXPECT_EQ(order, (std::vector<int>{1, -1, 2, -2, 3, -3, 4, -4}));
  EXPECT_TRUE(mutex.try_lock().has_value());  // free again once the last holder is done
}

TEST(AsyncMutex, ExcludesAcrossThreads) {
  asio::thread_pool pool(4);
  AsyncMutex mutex;
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::atomic<int> done{0};
  constexpr int kTasks = 200;
  for (int i = 0; i < kTasks; ++i) {
    asio::co_spawn(
        pool,
        [&]() -> asio::awaitable<void> {
          auto lock = co_await mutex.async_lock(asio::use_awaitable);
          const int now = ++inside;
          int seen = most.load();
          while (now > seen && !most.compare_exchange_weak(seen, now)) {
          }
          std::this_thread::yield();
          --inside;
          ++done;
        },
        asio::detached);
  }
  pool.join();
  EXPECT_EQ(done.load(), kTasks);
  EXPECT_EQ(most.load(), 1);
}

TEST(AsyncMutex, CallbackWaitersAndMovedLocks) {
  asio::io_context io;
  AsyncMutex mutex;
  std::optional<AsyncMutex::Lock> first;
  bool second_got_it = false;
  mutex.async_lock(asio::bind_executor(io, [&](AsyncMutex::Lock lock) { first = std::move(lock); }));
  mutex.async_lock(asio::bind_executor(io, [&](AsyncMutex::Lock) { second_got_it = true; }));
  // A waiter counts as pending work, so only poll while it waits.
  io.poll();
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->owns_lock());
  EXPECT_FALSE(second_got_it);

  AsyncMutex::Lock moved = std::move(*first);
  first.reset();  // the moved-from lock releases nothing
  io.poll();
  EXPECT_FALSE(second_got_it);
  moved.unlock();
  io.run();  // returns: nobody waits any more
  EXPECT_TRUE(second_got_it);
}

}  // namespace
}  // namespace auth_http
