// An ordered stream of messages from a command to the page, created by the
// page as a `Channel` and passed as an argument.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "shell/json.hpp"

namespace shell {

class Webview;

class Channel {
 public:
  Channel(std::weak_ptr<Webview> webview, std::uint64_t id);
  // Messages arrive in send order; sending after the page went away is a no-op.
  void send(const Json& message) const;
  std::uint64_t id() const { return id_; }

  // The page serialises a channel as {"__velmoraChannel": <id>}.
  static std::optional<std::uint64_t> id_from_json(const Json& value);

 private:
  std::weak_ptr<Webview> webview_;
  std::uint64_t id_;
  std::shared_ptr<std::atomic<std::uint64_t>> next_index_;
};

}  // namespace shell
