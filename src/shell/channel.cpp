/*
 * Sends numbered messages to the page by evaluating a script in its view, and reads a channel's id
 * from the page's JSON.
 */
#include "shell/channel.hpp"

#include <fmt/format.h>

#include "shell/webview.hpp"

namespace shell {

// The counter is shared, so copies of a channel continue one numbering instead of each starting at
// 0.
Channel::Channel(std::weak_ptr<Webview> webview, std::uint64_t id)
    : webview_(std::move(webview)), id_(id), next_index_(std::make_shared<std::atomic<std::uint64_t>>(0)) {}

void Channel::send(const Json& message) const {
  auto view = webview_.lock();
  if (!view) return;
  // The index lets the page restore order even if two senders race.
  auto index = next_index_->fetch_add(1);
  view->eval(fmt::format("window.__VELMORA_IPC__&&window.__VELMORA_IPC__.channel({},{},{})", id_, index,
                         json_to_script_literal(message)));
}

std::optional<std::uint64_t> Channel::id_from_json(const Json& value) {
  if (!value.is_object() || value.size() != 1) return std::nullopt;
  auto it = value.find("__velmoraChannel");
  // A negative id would wrap to a huge unsigned one.
  if (it == value.end() || !it->is_number_integer() || it->get<std::int64_t>() < 0) return std::nullopt;
  return it->get<std::uint64_t>();
}

}  // namespace shell
