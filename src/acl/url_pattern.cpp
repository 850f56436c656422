/*
 * Matches parsed URLs against "*" patterns in two ways that share one wildcard matcher.
 * UrlPattern::parse splits a pattern into eight parts once, and matches then compares each with
 * the same part of the URL, all of which must agree. parts_match keeps no parsed form: it splits
 * the pattern at every call and compares scheme, authority and the remaining tail. Neither lets a
 * wildcard in the host run on into the path.
 */
#include "acl/url_pattern.hpp"

#include <fmt/format.h>

#include <cctype>

#include "shell/text.hpp"

namespace acl {
namespace {

// Splits "host[:port]" where the host may be a bracketed IPv6 literal.
std::pair<std::string_view, std::optional<std::string_view>> split_host_port(std::string_view hostport) {
  size_t colon = std::string_view::npos;
  if (hostport.starts_with('[')) {
    // The colons inside the brackets are skipped: "[::1]:8080" gives "[::1]" and "8080", while
    // "[::1]" alone has no port.
    auto close = hostport.find(']');
    if (close != std::string_view::npos && close + 1 < hostport.size() && hostport[close + 1] == ':') colon = close + 1;
  } else {
    colon = hostport.find(':');
  }
  if (colon == std::string_view::npos) return {hostport, std::nullopt};
  return {hostport.substr(0, colon), hostport.substr(colon + 1)};
}

}  // namespace

// Runs without recursion by remembering only the latest "*" and where its run began. Earlier stars
// need no retry, since their shortest match already leaves the most text for the rest.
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
      // Lets the last star swallow one more character and tries again: with "*ab" on "aab", "b"
      // fails against the second "a", so the star takes the first "a" and "ab" then fits.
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
    // "user@host" leaves the password open, whereas "user:@host" stores an empty one and so
    // matches only URLs without a password.
    pattern.password_ = colon == std::string_view::npos ? "*" : std::string(userinfo.substr(colon + 1));
    authority = authority.substr(at + 1);
  }
  auto [host, port] = split_host_port(authority);
  if (host.empty()) return unsupported("no host");
  pattern.hostname_ = shell::to_lower(host);
  // Without a port in the pattern, port_ stays empty and matches only a URL whose own port field
  // is empty.
  if (port) {
    if (*port == "*") {
      pattern.port_ = std::string(*port);  // not `= "*"`: g++ 12 warns falsely on that at -O2
    } else {
      auto canonical = shell::canonical_port(*port, pattern.protocol_);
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
  if (!rest.empty()) pattern.pathname_ = shell::normalize_escapes(rest);

  // ":name" would be a named group in the standard's syntax.
  for (const std::string* part : {&pattern.pathname_, &pattern.search_, &pattern.hash_}) {
    // Only a colon before a letter, "_" or "$" is refused: "/a:1" passes and "/a:b" does not.
    for (size_t i = 0; i + 1 < part->size(); ++i) {
      unsigned char next = (*part)[i + 1];
      if ((*part)[i] == ':' && (std::isalpha(next) || next == '_' || next == '$')) return unsupported("named groups");
    }
  }
  return pattern;
}

bool UrlPattern::matches(const shell::Url& url) const {
  if (!url.has_authority) return false;
  return wildcard_match(protocol_, url.scheme) && wildcard_match(username_, url.username) &&
         wildcard_match(password_, url.password) && wildcard_match(hostname_, url.host) &&
         wildcard_match(port_, url.port) && wildcard_match(pathname_, url.path) &&
         wildcard_match(search_, url.query.value_or("")) && wildcard_match(hash_, url.fragment.value_or(""));
}

bool parts_match(std::string_view pattern, const shell::Url& url) {
  const auto colon = pattern.find(':');
  if (colon == std::string_view::npos || !wildcard_match(shell::to_lower(pattern.substr(0, colon)), url.scheme))
    return false;
  std::string_view rest = pattern.substr(colon + 1);
  // Path, query and fragment are joined into one text, so a "*" in the tail of the pattern runs
  // across all three.
  std::string tail = url.path;
  if (url.query) tail += "?" + *url.query;
  if (url.fragment) tail += "#" + *url.fragment;
  // Patterns without "//", such as "mailto:*", fit only URLs without an authority, and the reverse
  // holds below.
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
  // A port in the URL counts as authority text, so "a.org" does not match "a.org:8443", while
  // "a.org:*" does.
  if (!url.port.empty()) authority += ":" + url.port;
  return wildcard_match(authority_pattern, authority) && wildcard_match(tail_pattern, tail);
}

bool UrlPattern::matches(std::string_view url) const {
  auto parsed = shell::parse_url(url);
  return parsed && matches(*parsed);
}

}  // namespace acl
