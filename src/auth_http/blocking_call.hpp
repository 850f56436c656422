// Jobs on the blocking pool that a coroutine awaits: either at once
//   auto size = co_await on_blocking_pool<Result>(env.run_blocking, std::move(job));
// or later, so that the job runs while the coroutine awaits something else:
//   auto pending = BlockingJob<Result>::start(env.run_blocking, std::move(job));
//   ... co_await other work ...
//   Result r = co_await pending.result();
// The result is handed to the awaiting coroutine on its own executor.
#pragma once
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "auth_http/http_client.hpp"

namespace auth_http {

template <class T>
class BlockingJob {
 public:
  static BlockingJob start(const BlockingRunner& run_blocking, std::function<T()> job) {
    BlockingJob pending;
    run_blocking([state = pending.state_, job = std::move(job)]() mutable {
      T value = job();
      std::function<void(T)> waiter;
      {
        std::lock_guard lock(state->mutex);
        if (state->waiter)
          waiter = std::move(state->waiter);
        else
          state->value = std::move(value);
      }
      if (waiter) waiter(std::move(value));
    });
    return pending;
  }

  // Once only. Not a coroutine itself: the awaitable keeps the job's state,
  // so the BlockingJob may go away before it is awaited.
  asio::awaitable<T> result() const {
    return asio::async_initiate<decltype(asio::use_awaitable), void(T)>(
        [state = state_](auto handler) {
          auto complete = completion_on_own_executor<T>(std::move(handler));
          std::unique_lock lock(state->mutex);
          if (state->value) {
            T value = std::move(*state->value);
            lock.unlock();
            complete(std::move(value));
          } else {
            state->waiter = std::move(complete);
          }
        },
        asio::use_awaitable);
  }

 private:
  struct State {
    std::mutex mutex;
    std::optional<T> value;
    std::function<void(T)> waiter;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

template <class T>
asio::awaitable<T> on_blocking_pool(const BlockingRunner& run_blocking, std::function<T()> job) {
  return BlockingJob<T>::start(run_blocking, std::move(job)).result();
}

}  // namespace auth_http
