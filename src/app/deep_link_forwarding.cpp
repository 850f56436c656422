/*
 * Both sources of links end in emit_deep_link. Launch arguments are filtered by prefix alone; the
 * plugin's payload is parsed and checked as a whole, with no prefix test, so a URL of another
 * scheme would pass through here.
 */
#include "app/deep_link_forwarding.hpp"

#include <optional>

#include "shell/url.hpp"

namespace app {

void emit_deep_link(const shell::AppHandle& app, std::string link) {
  app.emit(std::string(kDeepLinkEvent), shell::Json(std::move(link)));
}

void on_second_instance(shell::AppHandle& app, std::vector<std::string> argv, std::string /*cwd*/) {
  for (auto& arg : argv) {
    if (arg.size() < kDeepLinkPrefix.size() || arg.compare(0, kDeepLinkPrefix.size(), kDeepLinkPrefix) != 0) continue;
    emit_deep_link(app, std::move(arg));
  }
}

void on_deep_link_urls(const shell::AppHandle& app, const shell::Json& payload) {
  shell::Json urls;
  if (payload.is_string()) {
    auto parsed = shell::parse_json_bounded(payload.get_ref<const std::string&>(), shell::json_limits::kHostDocument);
    if (!parsed) return;
    urls = std::move(*parsed);
  } else {
    urls = payload;
  }
  if (!urls.is_array()) return;

  // Links are held back until every element has passed: with two good URLs and a bad third,
  // emitting inside the loop would already have sent two.
  std::vector<std::string> links;
  links.reserve(urls.size());
  for (const auto& url : urls) {
    if (!url.is_string()) return;
    auto parsed = shell::normalise_link(url.get_ref<const std::string&>());
    if (!parsed) return;
    links.push_back(std::move(*parsed));
  }
  for (auto& link : links) emit_deep_link(app, std::move(link));
}

}  // namespace app
