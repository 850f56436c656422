// Wall-clock time and steady sleeps behind two small interfaces, so the token
// refresh and its background loop can be run in virtual time by tests.
#pragma once
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>

namespace auth_http {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since 1970 from the system clock; 0 before 1970.
  virtual std::int64_t unix_ms() const = 0;
};

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  // Waits `duration`, measured on a steady clock from the call. True when the
  // time ran out; false as soon as `stop` is requested (also when it already was).
  virtual asio::awaitable<bool> sleep(std::chrono::milliseconds duration, std::stop_token stop) = 0;
};

// The process's system clock.
std::shared_ptr<const Clock> system_clock();
// Sleeps on asio steady timers of the caller's executor.
std::shared_ptr<Sleeper> steady_sleeper();

}  // namespace auth_http
