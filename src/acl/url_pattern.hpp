// URLs as the HTTP scope compares them, and the URL patterns of that scope
// (the URL Pattern constructor form, literal text and "*" wildcards only).
#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace acl {

// A URL in canonical form: scheme and host in lower case, a host's trailing dot
// dropped, numeric IPv4 forms ("127.1", "2130706433", "0x7f.1") as four
// decimals, IPv6 literals in their shortest form and IPv4-mapped ones as IPv4,
// the scheme's default port dropped, escapes of unreserved characters decoded
// and dot segments ("..", ".", "%2e" forms included) removed from the path.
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

// A pattern of the opener's ("https://*.velmora.app/*", "mailto:*") matched
// against the parsed parts of a URL, never its whole text: the scheme, then the
// authority (user info, host and port) and then path, query and fragment each
// on their own, so no wildcard reaches from one part into the next.
bool parts_match(std::string_view pattern, const Url& url);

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
