/*
 * Parses and prints version numbers, renders the content security policy as text, and assembles
 * the shell's context from the configuration, the page assets and the package information. Parsing
 * strips a version from the right, build metadata and then pre-release, until only the three
 * numbers remain; any fault returns a text quoting the whole input. make_shell_context joins the
 * pieces, using to_string and csp_text for the fields the shell takes as text.
 */
#include "context/application_config.hpp"

#include <charconv>
#include <memory>
#include <utility>

namespace context {

namespace {

std::string failure(std::string_view before, std::string_view text, std::string_view after) {
  std::string out;
  out.append(before).append(text).append(after);
  return out;
}

bool is_alnum_dash(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Empty text does not count as digits, which is how parse_core_number refuses the empty part in
// "1..3".
bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// `s` is the part to parse and `text` the whole version, used only in the message. "0" passes,
// "01" is refused.
std::expected<std::uint64_t, std::string> parse_core_number(std::string_view s, std::string_view text) {
  std::uint64_t value = 0;
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0'))
    return std::unexpected(failure("invalid version number in \"", text, "\""));
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // Digits alone can still overflow: 18446744073709551616 is one past the 64-bit range and fails
  // here.
  if (ec != std::errc() || end != s.data() + s.size())
    return std::unexpected(failure("invalid version number in \"", text, "\""));
  return value;
}

// Dot-separated identifiers of [0-9A-Za-z-]; numeric ones of a pre-release have no leading zero.
bool valid_identifiers(std::string_view s, bool numeric_without_leading_zero) {
  if (s.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    auto dot = s.find('.', start);
    auto id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Catches leading, trailing and doubled dots: "rc..1" has an empty middle identifier.
    if (id.empty()) return false;
    for (char c : id)
      if (!is_alnum_dash(c)) return false;
    // Only all-digit identifiers are held to this: "rc.01" fails, while "rc.0" and "rc.01a" pass.
    if (numeric_without_leading_zero && all_digits(id) && id.size() > 1 && id[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view rest = text;
  // Build metadata is cut off first because it may contain dashes: in "1.2.3+a-b" a search for the
  // dash first would take "b" as the pre-release.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    v.build = std::string(rest.substr(plus + 1));
    if (!valid_identifiers(v.build, false)) return std::unexpected(failure("invalid build metadata in \"", text, "\""));
    rest = rest.substr(0, plus);
  }
  // Splits at the first dash; later ones belong to the pre-release, so "1.0.0-rc-1" gives "rc-1".
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(rest.substr(dash + 1));
    if (!valid_identifiers(v.pre, true)) return std::unexpected(failure("invalid pre-release in \"", text, "\""));
    rest = rest.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = rest.find('.');
    if ((i < 2) == (dot == std::string_view::npos))
      return std::unexpected(failure("\"", text, "\" is not major.minor.patch"));
    auto number = parse_core_number(rest.substr(0, dot), text);
    if (!number) return std::unexpected(number.error());
    *parts[i] = *number;
    rest = i < 2 ? rest.substr(dot + 1) : std::string_view{};
  }
  return v;
}

// Gives back the text parse_semver accepted, with the pre-release before the build metadata.
std::string to_string(const SemVer& v) {
  std::string s = std::to_string(v.major);
  s.append(".").append(std::to_string(v.minor)).append(".").append(std::to_string(v.patch));
  if (!v.pre.empty()) s.append("-").append(v.pre);
  if (!v.build.empty()) s.append("+").append(v.build);
  return s;
}

// Each directive ends in a semicolon, the last one too: img-src with sources 'self' and data:
// gives "img-src 'self' data:;".
std::string csp_text(const std::vector<CspDirective>& directives) {
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += ' ';
    out += d.name;
    for (const auto& s : d.sources) out += ' ' + s;
    out += ';';
  }
  return out;
}

// The configuration and package are copied from and stay intact; the assets and icon are taken by
// value and moved into the context.
shell::Context make_shell_context(const ApplicationConfig& config, PageAssets assets,
                                  std::optional<shell::Icon> default_window_icon, const PackageInfo& package) {
  shell::Context c;
  c.identifier = config.identifier;
  c.product_name = package.name;
  c.version = to_string(package.version);
  c.windows = config.windows;
  // With no directives the context's policy is left as constructed, not set to an empty text.
  if (!config.security.csp.empty()) c.csp = csp_text(config.security.csp);
  c.csp_completion = config.security.csp_completion;
  c.asset_protocol_enabled = config.security.asset_protocol_enabled;
  c.asset_scope_allow = config.security.asset_scope_allow;
  c.asset_scope_deny = config.security.asset_scope_deny;
  c.plugin_config = config.plugins;
  c.api_bases = config.backend_api_bases;
  c.video_origins = config.video_origins;
  c.assets = std::make_shared<const PageAssets>(std::move(assets));
  c.default_window_icon = std::move(default_window_icon);
  return c;
}

}  // namespace context
