/*
 * Reduces an address to scheme, host and port and compares those three alone, so path and query
 * play no part.
 */
#include "auth_http/origin.hpp"

#include "shell/url.hpp"

namespace auth_http {

std::optional<Origin> origin_of(std::string_view url) {
  auto parsed = shell::parse_url(url);
  if (!parsed || !parsed->has_authority || parsed->host.empty() ||
      (parsed->scheme != "http" && parsed->scheme != "https")) {
    return std::nullopt;
  }
  return Origin{parsed->scheme, parsed->host, parsed->port};
}

bool same_origin(std::string_view a, std::string_view b) {
  const auto first = origin_of(a);
  // Testing `first` keeps two addresses without an origin from matching as two empty optionals.
  return first && first == origin_of(b);
}

bool on_allowed_origin(std::string_view url, std::span<const std::string> allowed) {
  const auto own = origin_of(url);
  if (!own) return false;
  for (const auto& candidate : allowed)
    if (origin_of(candidate) == own) return true;
  return false;
}

}  // namespace auth_http
