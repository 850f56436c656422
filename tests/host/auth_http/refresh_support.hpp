// Fixtures for the refresh, valid-token, token-command and scheduler suites:
// virtual time, a task pool to run coroutines on, a token state backed by a
// real token file in a temporary folder, and access tokens with chosen claims.
#pragma once
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "auth_http/clock.hpp"
#include "auth_http/jwt_claims.hpp"
#include "auth_http/refresh.hpp"
#include "auth_http/token_store.hpp"
#include "fakes/fake_backend.hpp"
#include "host/auth_http/test_support.hpp"

namespace auth_http_test {

using namespace std::chrono_literals;

// A clock and a sleeper on one virtual timeline. With `auto_advance` every
// sleep moves the time forward by its length and ends at once; otherwise
// sleeps wait until the test moves the time past their deadline.
class VirtualTime final : public auth_http::Clock, public auth_http::Sleeper {
 public:
  explicit VirtualTime(std::int64_t start_unix_ms, bool auto_advance = false)
      : start_(start_unix_ms), auto_advance_(auto_advance) {}

  std::int64_t unix_ms() const override {
    std::lock_guard lock(mutex_);
    return start_ + elapsed_;
  }
  std::int64_t elapsed_ms() const {
    std::lock_guard lock(mutex_);
    return elapsed_;
  }

  asio::awaitable<bool> sleep(std::chrono::milliseconds duration, std::stop_token stop) override {
    if (stop.stop_requested()) {
      // Noted all the same: a test sees that the code got here, already stopped.
      std::lock_guard lock(mutex_);
      slept_.push_back(duration);
      changed_.notify_all();
      co_return false;
    }
    const std::uint64_t id = next_id_++;
    auto stopped = std::make_shared<bool>(false);
    std::stop_callback on_stop(stop, [this, id, stopped] {
      std::lock_guard lock(mutex_);
      *stopped = true;
      finish_locked(id, false);
    });
    // Named outside the co_await: g++ 12 destroys the captures of a lambda
    // written inside one twice.
    auto start = [this, duration, id, stopped](auto handler) {
      auto executor = asio::get_associated_executor(handler);
      Completion complete = [executor, handler = std::move(handler)](bool value) mutable {
        asio::post(executor, [handler = std::move(handler), value]() mutable { std::move(handler)(value); });
      };
      std::lock_guard lock(mutex_);
      slept_.push_back(duration);
      if (*stopped) {
        complete(false);
      } else if (auto_advance_) {
        elapsed_ += duration.count();
        complete(true);
      } else {
        pending_.push_back(Pending{elapsed_ + duration.count(), id, std::move(complete)});
      }
      changed_.notify_all();
    };
    const bool ran_out =
        co_await asio::async_initiate<decltype(asio::use_awaitable), void(bool)>(std::move(start), asio::use_awaitable);
    co_return ran_out;
  }

  // Every sleep asked for so far, in order.
  std::vector<std::chrono::milliseconds> slept() const {
    std::lock_guard lock(mutex_);
    return slept_;
  }
  std::size_t pending() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
  }
  // Waits (in real time) until exactly `count` sleeps are pending.
  bool wait_for_pending(std::size_t count, std::chrono::milliseconds timeout = 5s) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return pending_.size() == count; });
  }
  // Waits (in real time) until at least `count` sleeps were asked for, ended or not.
  bool wait_for_sleeps(std::size_t count, std::chrono::milliseconds timeout = 5s) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return slept_.size() >= count; });
  }
  // The virtual time (since the start) at which the earliest pending sleep ends.
  std::optional<std::int64_t> next_deadline() const {
    std::lock_guard lock(mutex_);
    if (pending_.empty()) return std::nullopt;
    return std::min_element(pending_.begin(), pending_.end(), by_deadline)->deadline;
  }
  // Moves the time to the earliest pending deadline and ends that sleep.
  void wake_next() {
    std::lock_guard lock(mutex_);
    if (pending_.empty()) return;
    const auto it = std::min_element(pending_.begin(), pending_.end(), by_deadline);
    elapsed_ = std::max(elapsed_, it->deadline);
    finish_locked(it->id, true);
  }
  // Moves the time without ending sleeps that are not yet due.
  void advance(std::chrono::milliseconds by) {
    std::lock_guard lock(mutex_);
    elapsed_ += by.count();
    std::vector<std::uint64_t> due;
    for (const auto& p : pending_)
      if (p.deadline <= elapsed_) due.push_back(p.id);
    for (const auto id : due) finish_locked(id, true);
  }

 private:
  using Completion = std::move_only_function<void(bool)>;
  struct Pending {
    std::int64_t deadline;
    std::uint64_t id;
    Completion complete;
  };
  static bool by_deadline(const Pending& a, const Pending& b) { return a.deadline < b.deadline; }

  void finish_locked(std::uint64_t id, bool value) {
    const auto it = std::find_if(pending_.begin(), pending_.end(), [&](const Pending& p) { return p.id == id; });
    if (it == pending_.end()) return;
    Completion complete = std::move(it->complete);
    pending_.erase(it);
    complete(value);
    changed_.notify_all();
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  const std::int64_t start_;
  const bool auto_advance_;
  std::int64_t elapsed_ = 0;
  std::atomic<std::uint64_t> next_id_{1};
  std::vector<Pending> pending_;
  std::vector<std::chrono::milliseconds> slept_;
};

// "sub" and "exp" as given; no "exp" when `exp_s` is empty.
inline std::string access_token(std::string_view sub, std::optional<std::int64_t> exp_s, std::string_view tag = "") {
  std::string payload = fmt::format(R"({{"sub":"{}")", sub);
  if (exp_s) payload += fmt::format(R"(,"exp":{})", *exp_s);
  if (!tag.empty()) payload += fmt::format(R"(,"jti":"{}")", tag);
  return make_jwt(payload + "}");
}

// A token without any user identifier.
inline std::string anonymous_token(std::int64_t exp_s, std::string_view tag) {
  return make_jwt(fmt::format(R"({{"exp":{},"jti":"{}"}})", exp_s, tag));
}

inline std::string refresh_reply(std::string_view token, std::string_view refresh_token) {
  return fmt::format(R"({{"token":"{}","refreshToken":"{}","expiresIn":3600}})", token, refresh_token);
}

// Real time rounded down to whole seconds, so expiries from "exp" are exact.
inline std::int64_t whole_second_now_ms() { return auth_http::unix_time_ms() / 1000 * 1000; }

// A token state whose file lives in a temporary folder, a task pool for the
// coroutines, a blocking pool for the sends, and the loopback back end.
class AuthFixture : public ::testing::Test {
 protected:
  AuthFixture() {
    StderrCapture quiet;
    auth_http::load_auth_token_store(state_, data_dir(), tmp_.path() / "state");
  }
  ~AuthFixture() override {
    // Ends loops still running before the pools go away.
    (void)auth_http::cancel_refresh_scheduler(*state_.scheduler);
    pool_.join();
    blocking_.join();
  }

  std::filesystem::path data_dir() const { return tmp_.path() / "data"; }
  std::filesystem::path token_file() const { return data_dir() / "auth-tokens.json"; }

  auth_http::AuthEnv env(std::shared_ptr<VirtualTime> time = nullptr) {
    auth_http::AuthEnv e;
    e.app_version = "1.4.2";
    if (time) {
      e.clock = time;
      e.sleeper = time;
    }
    e.run_blocking = [this](std::function<void()> job) { asio::post(blocking_, std::move(job)); };
    e.api_bases = allowed_;
    e.api_bases.push_back(backend_.api_base());
    return e;
  }
  // Another loopback back end that env() counts as configured.
  void allow(std::string base) { allowed_.push_back(std::move(base)); }

  // Stores a record the way a successful store does: file first, then slot.
  void seed(const auth_http::AuthTokenData& record) {
    ASSERT_TRUE(auth_http::save_auth_tokens(*state_.tokens, *state_.store_path, record).has_value());
  }
  std::optional<auth_http::AuthTokenData> stored() {
    auto read = auth_http::read_auth_tokens(*state_.tokens);
    EXPECT_TRUE(read.has_value());
    return read ? *read : std::nullopt;
  }
  // What a fresh process would load from the token file.
  std::optional<auth_http::AuthTokenData> reloaded() {
    auth_http::AuthState fresh;
    StderrCapture quiet;
    auth_http::load_auth_token_store(fresh, data_dir(), tmp_.path() / "state");
    return *auth_http::read_auth_tokens(*fresh.tokens);
  }
  bool refresh_lock_free() { return state_.refresh_lock->try_lock().has_value(); }

  // Starts a coroutine on the task pool; its result arrives in the future.
  template <class T>
  std::future<T> start(asio::awaitable<T> task) {
    return start_on(pool_.get_executor(), std::move(task));
  }
  // Tasks started this way begin in the order of the calls: each runs up to its
  // first wait (the refresh lock, say) before the next one starts.
  template <class T>
  std::future<T> start_in_order(asio::awaitable<T> task) {
    return start_on(serial_, std::move(task));
  }
  template <class T, class Executor>
  std::future<T> start_on(const Executor& executor, asio::awaitable<T> task) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    asio::co_spawn(executor, std::move(task), [promise](std::exception_ptr e, T value) {
      if (e)
        promise->set_exception(e);
      else
        promise->set_value(std::move(value));
    });
    return future;
  }
  template <class T>
  T run(asio::awaitable<T> task) {
    auto future = start(std::move(task));
    if (future.wait_for(30s) != std::future_status::ready) {
      ADD_FAILURE() << "the task never finished";
      std::abort();  // its frame still refers to this fixture
    }
    return future.get();
  }

  TempDir tmp_;
  auth_http::AuthState state_;
  asio::thread_pool pool_{4};
  asio::strand<asio::thread_pool::executor_type> serial_{asio::make_strand(pool_)};
  asio::thread_pool blocking_{8};
  std::vector<std::string> allowed_;
  velmora_fakes::FakeBackend backend_;
};

}  // namespace auth_http_test
