// The host's one URL reader, on GLib's GUri (RFC 3986): the strict canonical
// form every check and client of the host judges addresses by, the lenient
// form links are handed to the page in, and the resolution of a reference.
//
// Where GUri differs from the WHATWG URL standard: a "%" not followed by two
// hex digits is refused rather than kept, a special scheme without "//"
// ("http:host") is refused rather than repaired, hosts of special schemes are
// lower-cased but not IDNA-mapped, and a backslash is an ordinary character
// (the strict form refuses it outright).
#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

// A URL in canonical form: scheme and host in lower case, a host's trailing dot
// dropped, numeric IPv4 forms ("127.1", "2130706433", "0x7f.1") as four
// decimals, IPv6 literals in their shortest form and IPv4-mapped ones as IPv4,
// the scheme's default port dropped, escapes of unreserved characters decoded
// (others in upper case) and dot segments ("..", ".", "%2e" forms included)
// removed from the path. The reading is stricter than a browser's: it refuses
// spaces, control and non-ASCII characters, backslashes, a second "@" and
// percent signs in the authority instead of repairing them, so a URL it admits
// means the same thing to every client.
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

// A link read as a browser reads it (blanks around it dropped, tabs and line
// breaks anywhere removed) and written back in normalised form; nothing when
// it is not an absolute URL.
std::optional<std::string> normalise_link(std::string_view text);

// `reference` (a Location value) resolved against `base`; nothing when it does not resolve.
std::optional<std::string> resolve_reference(std::string_view base, std::string_view reference);

// The port as canonical digits, "" for none or the scheme's default one.
std::expected<std::string, std::string> canonical_port(std::string_view digits, std::string_view scheme);

// One spelling per escape: "%XY" of an unreserved character becomes the
// character ("/%61dmin" is "/admin"), every other escape gets upper-case digits.
std::string normalize_escapes(std::string_view text);

}  // namespace shell
