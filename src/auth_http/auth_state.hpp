// The host's process-wide authentication state: three guarded slots and the
// refresh lock, each separately shared so a background loop can keep its own
// references. Lock order: the refresh lock first, then one slot at a time,
// never a slot across a wait, a file access or a network call.
#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>

#include "auth_http/async_mutex.hpp"
#include "auth_http/guarded_slot.hpp"
#include "auth_http/token_record.hpp"

namespace auth_http {

// The running refresh loop, as its starter left it in the scheduler slot.
// Asking it to stop never waits for it; its stop callbacks must not lock the
// scheduler slot (the request is made while that slot is locked).
struct RefreshLoopHandle {
  std::stop_source stop;
};

// Where the token file lives, and the key that seals it.
struct TokenStorePaths {
  std::filesystem::path token_file;  // <app data>/auth-tokens.json
  std::filesystem::path key_file;    // <app local data>/auth-tokens.key
};

using TokenSlot = GuardedSlot<std::optional<AuthTokenData>>;
using SchedulerSlot = GuardedSlot<std::optional<RefreshLoopHandle>>;
using StorePathSlot = GuardedSlot<std::optional<TokenStorePaths>>;

struct AuthState {
  std::shared_ptr<TokenSlot> tokens = std::make_shared<TokenSlot>();
  std::shared_ptr<SchedulerSlot> scheduler = std::make_shared<SchedulerSlot>();
  std::shared_ptr<StorePathSlot> store_path = std::make_shared<StorePathSlot>();
  // Held for every store, refresh and clear of the tokens and every write of the file.
  std::shared_ptr<AsyncMutex> refresh_lock = std::make_shared<AsyncMutex>();
};

}  // namespace auth_http
