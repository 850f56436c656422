// Which back end the host sends tokens to. The page names its API base in every
// token, request and upload command; the host uses it only when its origin is
// one of the configured back-end origins (build settings of the profile), and
// the token record keeps the configured base, never the page's text.
#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace auth_http {

// The configured back-end API bases ("https://host/api"), compared by origin.
using ApiBases = std::vector<std::string>;

inline constexpr std::string_view kApiBaseNotConfigured = "API base URL is not configured";
inline constexpr std::string_view kApiBaseNotAllowed = "API base URL is not one of the configured back-end origins";

// The base in canonical form (scheme and host in lower case, default port and
// dot segments dropped), so what was compared is what is sent; refused when it
// does not parse, carries user info, a query or a fragment, or names an origin
// that none of `configured` has. A blank base is "not configured".
std::expected<std::string, std::string> checked_api_base(std::string_view base, const ApiBases& configured);

// The configured base with the same origin as `base`: what a record keeps.
std::optional<std::string> configured_api_base(std::string_view base, const ApiBases& configured);

}  // namespace auth_http
