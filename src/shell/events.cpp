/*
 * Keeps handlers in a map keyed by rising ids, so those of one event run in the order they were
 * registered.
 */
#include "shell/events.hpp"

#include <vector>

namespace shell {

std::uint64_t EventBus::listen(std::string event, Handler handler) {
  std::lock_guard lock(mutex_);
  auto id = next_id_++;
  handlers_.emplace(id, std::make_pair(std::move(event), std::move(handler)));
  return id;
}

void EventBus::unlisten(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  handlers_.erase(id);
}

void EventBus::dispatch(const std::string& event, const Json& payload) const {
  std::vector<Handler> matching;
  {
    // The copies outlive the lock, so a handler unlistened after this block still gets the current
    // payload.
    std::lock_guard lock(mutex_);
    for (const auto& [id, entry] : handlers_)
      if (entry.first == event) matching.push_back(entry.second);
  }
  for (const auto& h : matching) h(payload);
}

}  // namespace shell
