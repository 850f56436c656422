/*
 * Decides whether a caller's API base may be used, by parsing it and comparing scheme, host and
 * port with those of the configured bases. The path takes no part in the match. One lookup gives
 * back the configured text, the other the caller's own base in canonical form, path included.
 */
#include "auth_http/api_base.hpp"

#include "auth_http/utf8.hpp"
#include "shell/url.hpp"

namespace auth_http {
namespace {

struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const Origin&) const = default;
};

// Only plain http(s) bases: anything else the canonicaliser admits (user info,
// a query, a fragment) would change where or how the endpoint is sent.
std::optional<shell::Url> parsed_base(std::string_view text) {
  auto url = shell::parse_url(text);
  if (!url || !url->has_authority || (url->scheme != "http" && url->scheme != "https") || url->host.empty() ||
      !url->username.empty() || !url->password.empty() || url->query || url->fragment) {
    return std::nullopt;
  }
  return std::move(*url);
}

Origin origin_of(const shell::Url& url) { return {url.scheme, url.host, url.port}; }

}  // namespace

std::optional<std::string> configured_api_base(std::string_view base, const ApiBases& configured) {
  const auto url = parsed_base(base);
  if (!url) return std::nullopt;
  for (const auto& candidate : configured) {
    const auto own = parsed_base(candidate);
    // A configured entry that does not parse is skipped, and the first match wins.
    if (own && origin_of(*own) == origin_of(*url)) return candidate;
  }
  return std::nullopt;
}

std::expected<std::string, std::string> checked_api_base(std::string_view base, const ApiBases& configured) {
  if (is_blank(base)) return std::unexpected(std::string(kApiBaseNotConfigured));
  const auto url = parsed_base(base);
  if (!url || !configured_api_base(base, configured)) return std::unexpected(std::string(kApiBaseNotAllowed));
  return url->href();
}

}  // namespace auth_http
