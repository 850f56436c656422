/*
 * Carries a page call from its text to its single answer. parse_call_args turns the text into an
 * object, and page_call bundles such arguments with the view, the origin and a Resolver. Copies of
 * a Resolver share one State, so whichever answers first wins and later answers are dropped.
 */
#include "shell/invoke.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "shell/navigation.hpp"
#include "shell/webview.hpp"

namespace shell {

struct Resolver::State {
  Sink sink;
  std::once_flag once;
  std::atomic<bool> answered{false};

  void answer(bool ok, InvokeResponse value) {
    std::call_once(once, [&] {
      // Set before the sink runs, so answered() can be true while the answer is still being
      // delivered.
      answered = true;
      if (sink) sink(ok, std::move(value));
    });
  }
  // Runs when the last Resolver copy is gone, so no other answer can race with it.
  ~State() {
    // A call that nobody answered would leave the page waiting forever.
    if (!answered && sink) sink(false, Json("the command ended without an answer"));
  }
};

JsonText json_text_in_order(const Json& object, std::span<const std::string_view> order) {
  // Written member by member, each value through the bounded writer.
  std::string out = "{";
  auto put = [&](const std::string& key, const Json& value) {
    // Only the opening brace so far means no comma. With order {"b"}, the object {"a":1,"b":2}
    // becomes {"b":2,"a":1}.
    if (out.size() > 1) out += ',';
    out += Json(key).dump(-1, ' ', false, Json::error_handler_t::replace);
    out += ':';
    auto text = dump_json_bounded(value);
    // A value nested too deep is replaced by its refusal as a string, so the object stays valid
    // JSON.
    out += text ? *text : Json(text.error()).dump();
  };
  for (auto name : order) {
    // A name the object lacks is skipped; a name listed twice would be written twice.
    auto it = object.find(std::string(name));
    if (it != object.end()) put(std::string(name), *it);
  }
  for (const auto& [key, value] : object.items()) {
    const bool named = std::find(order.begin(), order.end(), std::string_view(key)) != order.end();
    if (!named) put(key, value);
  }
  return JsonText{out + "}"};
}

std::expected<Json, std::string> parse_call_args(std::string_view command, std::string_view text) {
  auto parsed = parse_json_bounded(text, json_limits::kPageCall);
  // Limit refusals keep the reader's words; syntax errors, empty text included, share the message
  // below.
  if (!parsed && json_over_limit(parsed.error()))
    return std::unexpected(fmt::format("invalid args for command {}: {}", command, parsed.error()));
  if (!parsed || !parsed->is_object())
    return std::unexpected(fmt::format("invalid args for command {}: the body is not a JSON object", command));
  return std::move(*parsed);
}

std::string body_too_large(std::string_view command, std::size_t max_bytes) {
  return fmt::format("invalid args for command {}: the body is larger than {} bytes", command, max_bytes);
}

Resolver::Resolver(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

void Resolver::resolve(InvokeResponse value) const { state_->answer(true, std::move(value)); }

void Resolver::reject(Json reason) const { state_->answer(false, std::move(reason)); }

bool Resolver::answered() const { return state_->answered; }

Invoke page_call(std::string command, Json args, std::shared_ptr<Webview> view, std::string origin, Resolver resolver) {
  // Compared before origin is moved into the call below.
  const bool local = origin == kPageOrigin;
  std::string label = view ? view->label() : std::string();
  return Invoke{.command = std::move(command),
                .args = std::move(args),
                .body = {},
                .raw_body = false,
                .origin = {.window_label = std::move(label), .origin = std::move(origin), .local = local},
                .scope = {},
                .webview = std::move(view),
                .resolver = std::move(resolver)};
}

}  // namespace shell
