// Host-side event listeners. Page listeners live in each web view; emitting
// reaches those first, then these.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "shell/json.hpp"

namespace shell {

class EventBus {
 public:
  using Handler = std::function<void(const Json& payload)>;
  std::uint64_t listen(std::string event, Handler handler);
  void unlisten(std::uint64_t id);
  // Calls every handler of the event (outside the lock, so handlers may listen or unlisten).
  void dispatch(const std::string& event, const Json& payload) const;

 private:
  mutable std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, std::pair<std::string, Handler>> handlers_;
};

}  // namespace shell
