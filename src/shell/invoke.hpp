// One page call: its name, arguments, origin and the one-shot answer channel.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "shell/context.hpp"
#include "shell/json.hpp"

namespace shell {

class AppHandle;
class Webview;

using Bytes = std::vector<std::uint8_t>;

// A JSON text written by the command itself, passed on byte for byte (where key
// order and number forms are part of the answer).
struct JsonText {
  std::string text;
};

// A success answer: JSON, raw bytes that reach the page as an ArrayBuffer, or a
// finished JSON text that reaches it parsed.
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

}  // namespace shell
