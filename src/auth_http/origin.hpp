// Origins (scheme, host, port) of http(s) addresses, compared in canonical form:
// what the host's clients judge redirects and fetch targets by.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace auth_http {

struct Origin {
  std::string scheme;
  std::string host;
  std::string port;  // "" for the scheme's default port
  bool operator==(const Origin&) const = default;
};

// The origin of an http or https address; nothing for any other text.
std::optional<Origin> origin_of(std::string_view url);

// Both are http(s) addresses of one origin.
bool same_origin(std::string_view a, std::string_view b);

// `url` is an http(s) address on the origin of one of `allowed` (addresses or origins).
bool on_allowed_origin(std::string_view url, std::span<const std::string> allowed);

}  // namespace auth_http
