// URLs as the HTTP scope compares them, and the URL patterns of that scope
// (the URL Pattern constructor form, literal text and "*" wildcards only).
#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace acl {

// A URL in canonical form: scheme and host in lower case, the scheme's default
// port dropped, dot segments ("..", ".", "%2e" forms included) removed from the path.
// The parser is stricter than a browser's: it refuses spaces, control and
// non-ASCII characters, backslashes and percent signs in the host instead of
// repairing them, so a URL it admits means the same thing to every client.
struct Url {
  std::string scheme;  // without ":"
  bool has_authority = false;
  std::string username;
  std::string password;
  std::string host;
  std::string port;  // digits without leading zeros; "" for the default port
  std::string path;
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  std::string href() const;
};

std::expected<Url, std::string> parse_url(std::string_view text);

// "*" matches any run of characters, "/" included; everything else is literal.
bool wildcard_match(std::string_view pattern, std::string_view text);

class UrlPattern {
 public:
  // Omitted user name and password match anything; an omitted port means the
  // default port; an omitted path, query or fragment matches anything (a query
  // left out before a given fragment must be empty). Named groups, regular
  // expressions, optional parts and escapes are refused.
  static std::expected<UrlPattern, std::string> parse(std::string_view pattern);

  bool matches(const Url& url) const;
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
