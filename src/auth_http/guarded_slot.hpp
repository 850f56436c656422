// A value behind a blocking mutex that becomes unusable for good when a thread
// fails (throws) while holding it, so a half-finished change is never read.
#pragma once
#include <exception>
#include <expected>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

namespace auth_http {

template <class T>
class GuardedSlot {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : slot_(std::exchange(other.slot_, nullptr)), lock_(std::move(other.lock_)), exceptions_(other.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      // Unwinding out of a critical section: the value may be half-changed.
      if (slot_ != nullptr && std::uncaught_exceptions() > exceptions_) slot_->poisoned_ = true;
    }
    T& operator*() const { return slot_->value_; }
    T* operator->() const { return &slot_->value_; }

   private:
    friend class GuardedSlot;
    Guard(GuardedSlot* slot, std::unique_lock<std::mutex> lock)
        : slot_(slot), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}
    GuardedSlot* slot_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  GuardedSlot() = default;
  explicit GuardedSlot(T value) : value_(std::move(value)) {}
  GuardedSlot(const GuardedSlot&) = delete;
  GuardedSlot& operator=(const GuardedSlot&) = delete;

  // The error is the mutex's own description of why it cannot be locked.
  std::expected<Guard, std::string> lock() {
    std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
    try {
      lock.lock();
    } catch (const std::system_error& e) {
      return std::unexpected(std::string(e.what()));
    }
    if (poisoned_) return std::unexpected(std::string("poisoned lock: a task failed while holding it"));
    return Guard(this, std::move(lock));
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;  // guarded by mutex_
  T value_{};
};

}  // namespace auth_http
