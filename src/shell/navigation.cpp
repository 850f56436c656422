/*
 * Decides from the text of an address alone where it may go, with the app's own origin checked
 * first and refusal when no rule matches.
 */
#include "shell/navigation.hpp"

#include <array>

namespace shell {

bool is_app_page(std::string_view uri) {
  if (!uri.starts_with(kPageOrigin)) return false;
  auto rest = uri.substr(kPageOrigin.size());
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

std::string_view origin_of(std::string_view uri) {
  auto scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos) return {};
  auto host_end = uri.find_first_of("/?#", scheme_end + 3);
  return uri.substr(0, host_end == std::string_view::npos ? uri.size() : host_end);
}

Navigation navigation_policy(std::string_view uri, NavigationKind kind) {
  const bool new_window = kind == NavigationKind::NewWindow;
  const bool link = kind != NavigationKind::Load;
  if (is_app_page(uri)) return new_window ? Navigation::Refuse : Navigation::Allow;
  if (!link && (uri == "about:blank" || uri == "about:srcdoc")) return Navigation::Allow;
  if (!new_window && uri.starts_with("blob:") && is_app_page(uri.substr(5))) return Navigation::Allow;
  static constexpr std::array<std::string_view, 4> kOutside = {"http:", "https:", "mailto:", "tel:"};
  for (auto scheme : kOutside) {
    // A bare "http:" fails the size test and is refused; the match is case-sensitive.
    if (uri.size() > scheme.size() && uri.substr(0, scheme.size()) == scheme)
      return link ? Navigation::OpenOutside : Navigation::Refuse;
  }
  return Navigation::Refuse;
}

}  // namespace shell
