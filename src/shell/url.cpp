#include "shell/url.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <glib.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <memory>
#include <vector>

#include "shell/glib_ptr.hpp"
#include "shell/text.hpp"

namespace shell {
namespace {

// The parts g_uri_split_with_user hands out, freed together.
struct Parts {
  char* scheme = nullptr;
  char* user = nullptr;
  char* password = nullptr;
  char* auth_params = nullptr;
  char* host = nullptr;
  int port = -1;
  char* path = nullptr;
  char* query = nullptr;
  char* fragment = nullptr;
  Parts() = default;
  Parts(const Parts&) = delete;
  Parts& operator=(const Parts&) = delete;
  ~Parts() {
    for (char* p : {scheme, user, password, auth_params, host, path, query, fragment}) g_free(p);
  }
};

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss";
}

std::string_view default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  return {};
}

bool valid_host(std::string_view host) {
  if (host.starts_with('[')) {
    if (host.size() < 3 || !host.ends_with(']')) return false;
    return std::ranges::all_of(host.substr(1, host.size() - 2),
                               [](unsigned char c) { return std::isxdigit(c) || c == ':' || c == '.'; });
  }
  return std::ranges::all_of(
      host, [](unsigned char c) { return std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == '~'; });
}

bool is_single_dot(std::string_view s) { return s == "." || shell::to_lower(s) == "%2e"; }
bool is_double_dot(std::string_view s) {
  auto l = shell::to_lower(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Dot segments are resolved the way a browser resolves them, percent forms
// included, so "/feeds/blog/%2e%2e/x.json" is judged as "/feeds/x.json".
std::string remove_dot_segments(std::string_view path) {
  std::vector<std::string_view> segments;
  std::string_view rest = path.substr(1);
  while (true) {
    auto slash = rest.find('/');
    segments.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest = rest.substr(slash + 1);
  }
  std::vector<std::string_view> out;
  for (size_t i = 0; i < segments.size(); ++i) {
    bool last = i + 1 == segments.size();
    if (is_double_dot(segments[i])) {
      if (!out.empty()) out.pop_back();
      if (last) out.emplace_back();
    } else if (is_single_dot(segments[i])) {
      if (last) out.emplace_back();
    } else {
      out.push_back(segments[i]);
    }
  }
  std::string result;
  for (auto s : out) {
    result += '/';
    result += s;
  }
  return result.empty() ? "/" : result;
}

bool is_unreserved(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One spelling per host, so a deny entry cannot be passed by another form of
// the same address: a trailing dot is dropped, a host that ends in a number is
// an IPv4 address in any of its numeric forms ("127.1", "2130706433",
// "0x7f.0.0.1") written as four decimals, an IPv6 literal is written in its
// shortest form and an IPv4-mapped one as the IPv4 address.
std::expected<std::string, std::string> canonical_host(std::string host) {
  if (host.starts_with('[')) {
    const std::string literal = host.substr(1, host.size() - 2);
    in6_addr v6{};
    if (::inet_pton(AF_INET6, literal.c_str(), &v6) != 1) return std::unexpected(std::string("bad IPv6 address"));
    char text[INET6_ADDRSTRLEN];
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
      in_addr v4{};
      std::memcpy(&v4, &v6.s6_addr[12], 4);
      return std::string(::inet_ntop(AF_INET, &v4, text, sizeof text));
    }
    return "[" + std::string(::inet_ntop(AF_INET6, &v6, text, sizeof text)) + "]";
  }
  if (host.ends_with('.') && host.size() > 1) host.pop_back();
  // An empty label ("a..b", ".a", "a..") names no host: refused, not repaired.
  if (host.starts_with('.') || host.ends_with('.') || host.find("..") != std::string::npos)
    return std::unexpected(std::string("empty label in the host"));
  auto last = host.substr(host.rfind('.') == std::string::npos ? 0 : host.rfind('.') + 1);
  const bool numeric =
      !last.empty() && (std::ranges::all_of(last, [](unsigned char c) { return std::isdigit(c); }) ||
                        ((last.starts_with("0x")) &&
                         std::ranges::all_of(last.substr(2), [](unsigned char c) { return std::isxdigit(c); })));
  if (!numeric) return host;
  in_addr v4{};
  // inet_aton reads exactly the classic numeric forms (one to four parts,
  // decimal, octal with a leading 0, hexadecimal with 0x) that browsers accept.
  if (::inet_aton(host.c_str(), &v4) == 0) return std::unexpected(std::string("bad IPv4 address"));
  char text[INET_ADDRSTRLEN];
  return std::string(::inet_ntop(AF_INET, &v4, text, sizeof text));
}

// The raw authority of `text` (after "scheme://", up to the path, query or
// fragment); nothing when there is none. GUri hands out the host with its
// escapes decoded, so what it was spelled as is judged here.
std::optional<std::string_view> raw_authority(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || text.substr(colon + 1, 2) != "//") return std::nullopt;
  const std::string_view rest = text.substr(colon + 3);
  return rest.substr(0, rest.find_first_of("/?#"));
}

bool is_special_scheme(std::string_view scheme) {
  static constexpr std::array<std::string_view, 6> kSpecial = {"ftp", "file", "http", "https", "ws", "wss"};
  return std::find(kSpecial.begin(), kSpecial.end(), scheme) != kSpecial.end();
}

// WHATWG's forbidden host code points (the percent sign is allowed in opaque
// hosts, and GUri has already checked percent-escapes).
bool has_forbidden_host_char(std::string_view host) {
  for (char c : host) {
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

std::string normalize_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      const auto byte = static_cast<unsigned char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      if (is_unreserved(byte)) {
        out += static_cast<char>(byte);
      } else {
        out += fmt::format("%{:02X}", byte);
      }
      i += 2;
      continue;
    }
    out += text[i];
  }
  return out;
}

std::expected<std::string, std::string> canonical_port(std::string_view digits, std::string_view scheme) {
  if (digits.empty()) return std::string();
  if (!std::ranges::all_of(digits, [](unsigned char c) { return std::isdigit(c); }))
    return std::unexpected(fmt::format("invalid port {}", digits));
  auto first = digits.find_first_not_of('0');
  std::string value = first == std::string_view::npos ? "0" : std::string(digits.substr(first));
  if (value.size() > 5 || std::stoul(value) > 65535) return std::unexpected(fmt::format("invalid port {}", digits));
  if (value == default_port(scheme)) return std::string();
  return value;
}

std::string Url::href() const {
  // Appended one by one: g++ 12 warns falsely on `"literal" + std::string` at -O2.
  std::string out = scheme;
  out += ':';
  if (has_authority) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) {
        out += ':';
        out += password;
      }
      out += '@';
    }
    out += host;
    if (!port.empty()) {
      out += ':';
      out += port;
    }
  }
  out += path;
  if (query) {
    out += '?';
    out += *query;
  }
  if (fragment) {
    out += '#';
    out += *fragment;
  }
  return out;
}

std::expected<Url, std::string> parse_url(std::string_view text) {
  auto invalid = [&](std::string_view why) { return std::unexpected(fmt::format("invalid URL {}: {}", text, why)); };
  // A NUL among them: GUri would read only up to it, another address.
  for (unsigned char c : text)
    if (c <= 0x20 || c >= 0x7f || c == '\\') return invalid("unexpected character");
  if (const auto authority = raw_authority(text)) {
    const auto at = authority->find('@');
    // Clients disagree on which "@" ends the user info: refuse rather than guess.
    if (at != std::string_view::npos && authority->find('@', at + 1) != std::string_view::npos)
      return invalid("more than one \"@\"");
    const auto host_port = at == std::string_view::npos ? *authority : authority->substr(at + 1);
    if (host_port.find('%') != std::string_view::npos) return invalid("bad host");
  }

  const std::string input(text);
  Parts parts;
  GError* raw_error = nullptr;
  const auto flags = static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_HAS_PASSWORD | G_URI_FLAGS_NON_DNS);
  const bool split =
      g_uri_split_with_user(input.c_str(), flags, &parts.scheme, &parts.user, &parts.password, &parts.auth_params,
                            &parts.host, &parts.port, &parts.path, &parts.query, &parts.fragment, &raw_error);
  const GErrorPtr error(raw_error);
  if (!split) return invalid(error ? std::string_view(error->message) : std::string_view("not a URL"));
  if (parts.scheme == nullptr) return invalid("no scheme");

  Url url;
  url.scheme = to_lower(parts.scheme);
  if (parts.query != nullptr) url.query = std::string(parts.query);
  if (parts.fragment != nullptr) url.fragment = std::string(parts.fragment);
  const std::string_view path = parts.path != nullptr ? parts.path : "";
  if (parts.host == nullptr) {
    if (is_special(url.scheme)) return invalid("no host");
    url.path = std::string(path);
    return url;
  }
  url.has_authority = true;
  if (parts.user != nullptr) url.username = parts.user;
  if (parts.password != nullptr) url.password = parts.password;
  // IPv6 literals come back without their brackets.
  std::string host = to_lower(parts.host);
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  if (!valid_host(host)) return invalid("bad host");
  if (host.empty() && is_special(url.scheme)) return invalid("no host");
  if (!host.empty()) {
    auto canonical = canonical_host(std::move(host));
    if (!canonical) return invalid(canonical.error());
    host = std::move(*canonical);
  }
  url.host = std::move(host);
  if (parts.port >= 0) {
    auto canonical = canonical_port(std::to_string(parts.port), url.scheme);
    if (!canonical) return invalid(canonical.error());
    url.port = *canonical;
  }
  url.path = path.empty() ? (is_special(url.scheme) ? "/" : "") : remove_dot_segments(normalize_escapes(path));
  return url;
}

std::optional<std::string> normalise_link(std::string_view text) {
  // WHATWG strips leading and trailing C0 controls and spaces, and drops tabs
  // and line breaks anywhere.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string input;
  input.reserve(text.size());
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
  if (input.empty()) return std::nullopt;

  const GUriFlags flags = static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_SCHEME_NORMALIZE);
  GUriPtr uri(g_uri_parse(input.c_str(), flags, nullptr));
  if (!uri) return std::nullopt;

  const std::string scheme = g_uri_get_scheme(uri.get());
  const char* host = g_uri_get_host(uri.get());
  if (host != nullptr) {
    std::string_view h(host);
    // IPv6 literals come back without their brackets.
    const bool ipv6 = h.find(':') != std::string_view::npos;
    if (!ipv6 && has_forbidden_host_char(h)) return std::nullopt;
    if (is_special_scheme(scheme)) {
      if (h.empty() && scheme != "file") return std::nullopt;
      const std::string lower = shell::to_lower(h);
      if (lower != h) {
        GUriPtr rebuilt(g_uri_build_with_user(flags, scheme.c_str(), g_uri_get_user(uri.get()),
                                              g_uri_get_password(uri.get()), g_uri_get_auth_params(uri.get()),
                                              lower.c_str(), g_uri_get_port(uri.get()), g_uri_get_path(uri.get()),
                                              g_uri_get_query(uri.get()), g_uri_get_fragment(uri.get())));
        uri = std::move(rebuilt);
      }
    }
  } else if (is_special_scheme(scheme)) {
    return std::nullopt;  // http:foo and the like need a host
  }

  GCharPtr written(g_uri_to_string(uri.get()));
  if (!written) return std::nullopt;
  return std::string(written.get());
}

std::optional<std::string> resolve_reference(std::string_view base, std::string_view reference) {
  const std::string base_text(base);
  const std::string reference_text(reference);
  // Either would be read only up to a NUL.
  if (base_text.find('\0') != std::string::npos || reference_text.find('\0') != std::string::npos) return std::nullopt;
  GCharPtr resolved(g_uri_resolve_relative(base_text.c_str(), reference_text.c_str(), G_URI_FLAGS_ENCODED, nullptr));
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

}  // namespace shell
