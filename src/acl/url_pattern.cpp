#include "acl/url_pattern.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "shell/text.hpp"

namespace acl {
namespace {

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss";
}

std::string_view default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  return {};
}

bool valid_scheme(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  return std::ranges::all_of(s, [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; });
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

// One spelling per path: "%XY" of an unreserved character becomes the
// character ("/%61dmin" is "/admin"), every other escape gets upper-case digits.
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
  const bool numeric = !last.empty() && (std::ranges::all_of(last, [](unsigned char c) { return std::isdigit(c); }) ||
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

// The port as canonical digits, "" for none or the default one.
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

// Splits "host[:port]" where the host may be a bracketed IPv6 literal.
std::pair<std::string_view, std::optional<std::string_view>> split_host_port(std::string_view hostport) {
  size_t colon = std::string_view::npos;
  if (hostport.starts_with('[')) {
    auto close = hostport.find(']');
    if (close != std::string_view::npos && close + 1 < hostport.size() && hostport[close + 1] == ':') colon = close + 1;
  } else {
    colon = hostport.find(':');
  }
  if (colon == std::string_view::npos) return {hostport, std::nullopt};
  return {hostport.substr(0, colon), hostport.substr(colon + 1)};
}

}  // namespace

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
  for (unsigned char c : text)
    if (c <= 0x20 || c >= 0x7f || c == '\\') return invalid("unexpected character");

  Url url;
  auto colon = text.find(':');
  if (colon == std::string_view::npos || !valid_scheme(text.substr(0, colon))) return invalid("no scheme");
  url.scheme = shell::to_lower(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);

  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    url.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  if (rest.starts_with("//")) {
    url.has_authority = true;
    rest = rest.substr(2);
    auto slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    if (auto at = authority.find('@'); at != std::string_view::npos) {
      // Clients disagree on which "@" ends the user info: refuse rather than guess.
      if (authority.find('@', at + 1) != std::string_view::npos) return invalid("more than one \"@\"");
      auto userinfo = authority.substr(0, at);
      auto sep = userinfo.find(':');
      url.username = std::string(userinfo.substr(0, sep));
      if (sep != std::string_view::npos) url.password = std::string(userinfo.substr(sep + 1));
      authority = authority.substr(at + 1);
    }
    auto [host, port] = split_host_port(authority);
    url.host = shell::to_lower(host);
    if (!valid_host(url.host)) return invalid("bad host");
    if (url.host.empty() && is_special(url.scheme)) return invalid("no host");
    if (!url.host.empty()) {
      auto canonical = canonical_host(url.host);
      if (!canonical) return invalid(canonical.error());
      url.host = std::move(*canonical);
    }
    if (port) {
      auto canonical = canonical_port(*port, url.scheme);
      if (!canonical) return invalid(canonical.error());
      url.port = *canonical;
    }
    // A "%" that begins no escape would let decoding an escape after it make a
    // new one ("%6%61" -> "%6a"): the path would read differently the second time.
    for (std::size_t i = 0; i < rest.size(); ++i)
      if (rest[i] == '%' && (i + 2 >= rest.size() || hex_value(rest[i + 1]) < 0 || hex_value(rest[i + 2]) < 0))
        return invalid("bad percent escape in the path");
    url.path = rest.empty() ? (is_special(url.scheme) ? "/" : "") : remove_dot_segments(normalize_escapes(rest));
  } else {
    if (is_special(url.scheme)) return invalid("no host");
    url.path = std::string(rest);
  }
  return url;
}

bool wildcard_match(std::string_view p, std::string_view t) {
  size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
  while (ti < t.size()) {
    if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ti;
    } else if (pi < p.size() && p[pi] == t[ti]) {
      ++pi;
      ++ti;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      ti = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

std::expected<UrlPattern, std::string> UrlPattern::parse(std::string_view text) {
  auto unsupported = [&](std::string_view why) {
    return std::unexpected(fmt::format("unsupported URL pattern {}: {}", text, why));
  };
  for (unsigned char c : text) {
    if (c <= 0x20 || c >= 0x7f) return unsupported("unexpected character");
    if (c == '(' || c == ')' || c == '{' || c == '}' || c == '+' || c == '\\')
      return unsupported("only \"*\" wildcards");
  }
  auto sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return unsupported("no protocol");
  UrlPattern pattern;
  pattern.protocol_ = shell::to_lower(text.substr(0, sep));
  std::string_view rest = text.substr(sep + 3);

  auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    auto userinfo = authority.substr(0, at);
    auto colon = userinfo.find(':');
    pattern.username_ = std::string(userinfo.substr(0, colon));
    pattern.password_ = colon == std::string_view::npos ? "*" : std::string(userinfo.substr(colon + 1));
    authority = authority.substr(at + 1);
  }
  auto [host, port] = split_host_port(authority);
  if (host.empty()) return unsupported("no host");
  pattern.hostname_ = shell::to_lower(host);
  if (port) {
    if (*port == "*") {
      pattern.port_ = std::string(*port);  // not `= "*"`: g++ 12 warns falsely on that at -O2
    } else {
      auto canonical = canonical_port(*port, pattern.protocol_);
      if (!canonical) return unsupported(canonical.error());
      pattern.port_ = *canonical;
    }
  }

  auto hash = rest.find('#');
  if (hash != std::string_view::npos) {
    pattern.hash_ = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
    pattern.search_.clear();
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    pattern.search_ = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (!rest.empty()) pattern.pathname_ = normalize_escapes(rest);

  // ":name" would be a named group in the standard's syntax.
  for (const std::string* part : {&pattern.pathname_, &pattern.search_, &pattern.hash_}) {
    for (size_t i = 0; i + 1 < part->size(); ++i) {
      unsigned char next = (*part)[i + 1];
      if ((*part)[i] == ':' && (std::isalpha(next) || next == '_' || next == '$')) return unsupported("named groups");
    }
  }
  return pattern;
}

bool UrlPattern::matches(const Url& url) const {
  if (!url.has_authority) return false;
  return wildcard_match(protocol_, url.scheme) && wildcard_match(username_, url.username) &&
         wildcard_match(password_, url.password) && wildcard_match(hostname_, url.host) &&
         wildcard_match(port_, url.port) && wildcard_match(pathname_, url.path) &&
         wildcard_match(search_, url.query.value_or("")) && wildcard_match(hash_, url.fragment.value_or(""));
}

bool parts_match(std::string_view pattern, const Url& url) {
  const auto colon = pattern.find(':');
  if (colon == std::string_view::npos || !wildcard_match(shell::to_lower(pattern.substr(0, colon)), url.scheme))
    return false;
  std::string_view rest = pattern.substr(colon + 1);
  std::string tail = url.path;
  if (url.query) tail += "?" + *url.query;
  if (url.fragment) tail += "#" + *url.fragment;
  if (!rest.starts_with("//")) return !url.has_authority && wildcard_match(rest, tail);
  if (!url.has_authority) return false;
  rest.remove_prefix(2);
  const auto end = rest.find_first_of("/?#");
  const std::string authority_pattern = shell::to_lower(rest.substr(0, end));
  const std::string_view tail_pattern = end == std::string_view::npos ? std::string_view("*") : rest.substr(end);
  std::string authority;
  if (!url.username.empty() || !url.password.empty())
    authority = url.username + (url.password.empty() ? "" : ":" + url.password) + "@";
  authority += url.host;
  if (!url.port.empty()) authority += ":" + url.port;
  return wildcard_match(authority_pattern, authority) && wildcard_match(tail_pattern, tail);
}

bool UrlPattern::matches(std::string_view url) const {
  auto parsed = parse_url(url);
  return parsed && matches(*parsed);
}

}  // namespace acl
