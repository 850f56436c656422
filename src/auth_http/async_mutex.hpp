// An asynchronous mutex for asio tasks: waiting suspends the task, not its
// thread, and waiters get the lock in the order in which they began to wait.
//
//   AsyncMutex::Lock lock = co_await mutex.async_lock(asio::use_awaitable);
//
// The lock is handed over through the waiter's associated executor; a waiter
// cannot be cancelled and receives the lock in its turn.
#pragma once
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace auth_http {

class AsyncMutex {
  struct State {
    std::mutex mutex;
    bool locked = false;
    std::deque<std::move_only_function<void()>> waiters;  // each one grants the lock to its task
  };

 public:
  // Owns the mutex until destroyed or unlocked; keeps the mutex's state alive.
  class Lock {
   public:
    Lock() = default;
    Lock(Lock&& other) noexcept : state_(std::move(other.state_)) {}
    Lock& operator=(Lock&& other) noexcept {
      if (this != &other) {
        unlock();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    ~Lock() { unlock(); }
    bool owns_lock() const { return state_ != nullptr; }
    void unlock() {
      if (auto state = std::move(state_)) release(*state);
    }

   private:
    friend class AsyncMutex;
    explicit Lock(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  AsyncMutex() : state_(std::make_shared<State>()) {}
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  template <class CompletionToken>
  auto async_lock(CompletionToken&& token) {
    return asio::async_initiate<CompletionToken, void(Lock)>(
        [](auto handler, std::shared_ptr<State> state) {
          auto work = asio::make_work_guard(asio::get_associated_executor(handler));
          auto grant = [handler = std::move(handler), work = std::move(work), state]() mutable {
            auto executor = work.get_executor();
            asio::post(executor, [handler = std::move(handler), lock = Lock(state)]() mutable {
              std::move(handler)(std::move(lock));
            });
          };
          std::unique_lock guard(state->mutex);
          if (state->locked) {
            state->waiters.push_back(std::move(grant));
            return;
          }
          state->locked = true;
          guard.unlock();
          grant();
        },
        token, state_);
  }

  // Takes the lock only when it is free and nobody waits for it.
  std::optional<Lock> try_lock() {
    std::lock_guard guard(state_->mutex);
    if (state_->locked) return std::nullopt;
    state_->locked = true;
    return Lock(state_);
  }

 private:
  static void release(State& state) {
    std::move_only_function<void()> next;
    {
      std::lock_guard guard(state.mutex);
      if (state.waiters.empty()) {
        state.locked = false;
        return;
      }
      next = std::move(state.waiters.front());
      state.waiters.pop_front();
    }
    next();  // the lock passes straight to the next waiter; it never looks free
  }

  std::shared_ptr<State> state_;
};

}  // namespace auth_http
