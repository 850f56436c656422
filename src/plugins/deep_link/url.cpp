/*
 * Turns text into a normalised absolute URL in stages: trim and filter the characters, parse with
 * GUri, check the host, lower-case it for special schemes and write the result back. A stage that
 * fails ends the parse with no value. The GLib objects sit in `unique_ptr`s, so the early returns
 * free them. `url_scheme` does no checking of its own and expects text that `parse_url` has
 * returned.
 */
#include "plugins/deep_link/url.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <memory>

#include "shell/text.hpp"

namespace plugins::deep_link {
namespace {

struct UriDeleter {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
struct CharDeleter {
  void operator()(char* text) const { g_free(text); }
};

bool is_special_scheme(std::string_view scheme) {
  static constexpr std::array<std::string_view, 6> kSpecial = {"ftp", "file", "http", "https", "ws", "wss"};
  return std::find(kSpecial.begin(), kSpecial.end(), scheme) != kSpecial.end();
}

// WHATWG's forbidden host code points (the percent sign is allowed in opaque
// hosts, and GUri has already checked percent-escapes).
bool has_forbidden_host_char(std::string_view host) {
  for (char c : host) {
    // Unsigned, because bytes of non-ASCII text could be negative as `char` and would then count
    // as control characters.
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) return true;
    switch (c) {
      case '#':
      case '/':
      case ':':
      case '<':
      case '>':
      case '?':
      case '@':
      case '[':
      case '\\':
      case ']':
      case '^':
      case '|':
        return true;
      default:
        break;
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> parse_url(std::string_view text) {
  // WHATWG strips leading and trailing C0 controls and spaces, and drops tabs
  // and line breaks anywhere.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string input;
  input.reserve(text.size());
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
  if (input.empty()) return std::nullopt;

  // Percent-escapes in the path, query and fragment stay as written, so writing the URL back does
  // not change their meaning.
  const GUriFlags flags = static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_SCHEME_NORMALIZE);
  std::unique_ptr<GUri, UriDeleter> uri(g_uri_parse(input.c_str(), flags, nullptr));
  if (!uri) return std::nullopt;

  const std::string scheme = g_uri_get_scheme(uri.get());
  const char* host = g_uri_get_host(uri.get());
  if (host != nullptr) {
    std::string_view h(host);
    // IPv6 literals come back without their brackets.
    const bool ipv6 = h.find(':') != std::string_view::npos;
    // "[::1]" arrives as "::1", whose colons are on the forbidden list, so IPv6 hosts skip the
    // check.
    if (!ipv6 && has_forbidden_host_char(h)) return std::nullopt;
    if (is_special_scheme(scheme)) {
      if (h.empty() && scheme != "file") return std::nullopt;
      const std::string lower = shell::to_lower(h);
      // "Example.COM" becomes "example.com" under http, while a host under any scheme not in the
      // special list keeps its case.
      if (lower != h) {
        std::unique_ptr<GUri, UriDeleter> rebuilt(g_uri_build_with_user(
            flags, scheme.c_str(), g_uri_get_user(uri.get()), g_uri_get_password(uri.get()),
            g_uri_get_auth_params(uri.get()), lower.c_str(), g_uri_get_port(uri.get()), g_uri_get_path(uri.get()),
            g_uri_get_query(uri.get()), g_uri_get_fragment(uri.get())));
        // The build above reads strings owned by the old GUri, so that one is freed only here.
        // `host` and `h` point into it and must not be used from now on.
        uri = std::move(rebuilt);
      }
    }
  } else if (is_special_scheme(scheme)) {
    return std::nullopt;  // http:foo and the like need a host
  }

  std::unique_ptr<char, CharDeleter> written(g_uri_to_string(uri.get()));
  if (!written) return std::nullopt;
  return std::string(written.get());
}

std::string url_scheme(std::string_view normalised_url) {
  const auto colon = normalised_url.find(':');
  // Cuts at the first colon; text without one gives an empty scheme.
  return std::string(normalised_url.substr(0, colon == std::string_view::npos ? 0 : colon));
}

}  // namespace plugins::deep_link
