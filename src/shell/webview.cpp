/*
 * Keeps a mutex-guarded tally of the events a page listens to, and turns JSON into text fit for a
 * script.
 */
#include "shell/webview.hpp"

#include <cstdio>

namespace shell {

void Webview::add_listened(const std::string& event) {
  std::lock_guard lock(listened_mutex_);
  listened_.insert(event);
}

void Webview::remove_listened(const std::string& event) {
  std::lock_guard lock(listened_mutex_);
  // Erasing by iterator takes out one registration: after two adds of "x", one removal leaves
  // listens("x") true. Erasing by key would drop both.
  auto it = listened_.find(event);
  if (it != listened_.end()) listened_.erase(it);
}

void Webview::clear_listened() {
  std::lock_guard lock(listened_mutex_);
  listened_.clear();
}

bool Webview::listens(const std::string& event) const {
  std::lock_guard lock(listened_mutex_);
  return listened_.contains(event);
}

std::string json_to_script_literal(const Json& value) {
  // dump(ensure_ascii) escapes everything above 0x7F, which covers U+2028/U+2029.
  // A value too deep for the writer becomes the refusal's text.
  auto written = dump_json_bounded(value, /*ensure_ascii=*/true);
  std::string text = written ? std::move(*written) : Json(written.error()).dump(-1, ' ', true);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace shell
