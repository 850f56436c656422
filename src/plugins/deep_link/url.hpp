// URL parsing for links of the program's own scheme, close to the WHATWG URL
// standard, on top of GLib's GUri. Known differences from WHATWG: a "%" not
// followed by two hex digits is refused rather than kept, a special scheme
// without "//" ("http:host") is refused rather than repaired, and hosts of
// special schemes are lower-cased but not IDNA-mapped.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace plugins::deep_link {

// The URL written back in normalised form, or nothing when `text` is not an
// absolute URL.
std::optional<std::string> parse_url(std::string_view text);

// The scheme of a parsed URL, lower case ("velmora" for "velmora://x").
std::string url_scheme(std::string_view normalised_url);

}  // namespace plugins::deep_link
