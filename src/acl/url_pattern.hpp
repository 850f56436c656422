// The URL patterns of the HTTP scope (the URL Pattern constructor form,
// literal text and "*" wildcards only), matched against URLs as the host's one
// URL reader (shell/url.hpp) gives them.
#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "shell/url.hpp"

namespace acl {

// "*" matches any run of characters, "/" included; everything else is literal.
bool wildcard_match(std::string_view pattern, std::string_view text);

// A pattern of the opener's ("https://*.velmora.app/*", "mailto:*") matched
// against the parsed parts of a URL, never its whole text: the scheme, then the
// authority (user info, host and port) and then path, query and fragment each
// on their own, so no wildcard reaches from one part into the next.
bool parts_match(std::string_view pattern, const shell::Url& url);

class UrlPattern {
 public:
  // Omitted user name and password match anything; an omitted port means the
  // default port; an omitted path, query or fragment matches anything (a query
  // left out before a given fragment must be empty). Named groups, regular
  // expressions, optional parts and escapes are refused.
  static std::expected<UrlPattern, std::string> parse(std::string_view pattern);

  bool matches(const shell::Url& url) const;
  bool matches(std::string_view url) const;  // false when the URL does not parse

 private:
  std::string protocol_;
  std::string username_ = "*";
  std::string password_ = "*";
  std::string hostname_;
  std::string port_;
  std::string pathname_ = "*";
  std::string search_ = "*";
  std::string hash_ = "*";
};

}  // namespace acl
