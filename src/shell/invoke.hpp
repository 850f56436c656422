// One page call: its name, arguments, origin and the one-shot answer channel.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/context.hpp"
#include "shell/json.hpp"

namespace shell {

class AppHandle;
class Webview;

using Bytes = std::vector<std::uint8_t>;

// The largest request bodies the bridge reads; a larger call is refused before
// its body is read whole. Raw bytes: above the largest video the page handles
// (524,288,000 bytes, the editor's limit), since a recorded or exported video
// may be written in one call. JSON: the largest arguments are the offline
// store's replacement of a whole collection and the caches' text files, a few
// megabytes at most.
inline constexpr std::size_t kMaxRawBodyBytes = 600 * 1024 * 1024;
inline constexpr std::size_t kMaxJsonBodyBytes = 64 * 1024 * 1024;

// The arguments of one call read from their JSON text: one object, nested no
// deeper than kMaxJsonDepth. Refusals: "invalid args for command <cmd>: the
// body is not a JSON object" and "invalid args for command <cmd>: JSON nested
// deeper than 128 levels".
std::expected<Json, std::string> parse_call_args(std::string_view command, std::string_view text);

// "invalid args for command <cmd>: the body is larger than <max> bytes".
std::string body_too_large(std::string_view command, std::size_t max_bytes);

// JSON already written out, passed on byte for byte: for answers whose member
// order or number forms are promised (the JSON value type sorts its members).
struct JsonText {
  std::string text;
};

// An object's text with the members named in `order` first, in that order,
// then the others.
JsonText json_text_in_order(const Json& object, std::span<const std::string_view> order);

// A success answer: JSON, raw bytes that reach the page as an ArrayBuffer, or a
// JSON text written out by the command.
using InvokeResponse = std::variant<Json, Bytes, JsonText>;

// Answers a call at most once, from any thread; the answer is delivered on the
// main thread. A resolver dropped unanswered rejects the call so the page never hangs.
class Resolver {
 public:
  using Sink = std::function<void(bool ok, InvokeResponse value)>;
  explicit Resolver(Sink sink);
  void resolve(InvokeResponse value) const;
  void reject(Json reason) const;
  void reject(std::string reason) const { reject(Json(std::move(reason))); }
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct Invoke {
  std::string command;  // "plugin:<name>|<cmd>" for plugin commands
  Json args = Json::object();
  Bytes body;  // raw request bytes, when the page sent bytes instead of JSON
  bool raw_body = false;
  CallOrigin origin;
  CommandScope scope;  // what the access check resolved for this call
  std::shared_ptr<Webview> webview;
  Resolver resolver;
};

// A call from a document shown in `view` (null for a view the shell does not
// know): it names the view's window and the document's origin, and it is local
// only when that origin is exactly the app's own page.
Invoke page_call(std::string command, Json args, std::shared_ptr<Webview> view, std::string origin, Resolver resolver);

}  // namespace shell
