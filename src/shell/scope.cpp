#include "shell/scope.hpp"

#include <utility>

namespace shell {
namespace fs = std::filesystem;

bool glob_match(std::string_view p, std::string_view t) {
  // Recursive on purpose: patterns come from our own configuration and are short.
  if (p.empty()) return t.empty();
  if (p.starts_with("**")) {
    auto rest = p.substr(2);
    // "**/" also matches zero folders.
    if (rest.starts_with('/') && glob_match(rest.substr(1), t)) return true;
    for (size_t i = 0; i <= t.size(); ++i)
      if (glob_match(rest, t.substr(i))) return true;
    return false;
  }
  if (p[0] == '*') {
    auto rest = p.substr(1);
    for (size_t i = 0;; ++i) {
      if (glob_match(rest, t.substr(i))) return true;
      if (i == t.size() || t[i] == '/') return false;
    }
  }
  if (t.empty()) return false;
  if (p[0] == '?' ? t[0] == '/' : p[0] != t[0]) return false;
  return glob_match(p.substr(1), t.substr(1));
}

std::string expand_scope_variables(std::string_view pattern, const PathResolver& paths) {
  static const std::pair<std::string_view, BaseDirectory> vars[] = {
      {"$APPLOCALDATA", BaseDirectory::AppLocalData}, {"$APPCONFIG", BaseDirectory::AppConfig},
      {"$APPCACHE", BaseDirectory::AppCache},         {"$APPDATA", BaseDirectory::AppData},
      {"$APPLOG", BaseDirectory::AppLog},             {"$DOWNLOAD", BaseDirectory::Download},
      {"$RESOURCE", BaseDirectory::Resource},         {"$HOME", BaseDirectory::Home},
      {"$TEMP", BaseDirectory::Temp}};
  if (!pattern.starts_with('$')) return std::string(pattern);
  for (auto& [name, base] : vars) {
    if (!pattern.starts_with(name)) continue;
    auto rest = pattern.substr(name.size());
    if (!rest.empty() && rest[0] != '/') continue;
    auto dir = paths.resolve(base);
    if (!dir) return {};
    return dir->string() + std::string(rest);
  }
  return {};
}

bool names_no_folder(std::string_view pattern, const PathResolver& paths) {
  auto expanded = expand_scope_variables(pattern, paths);
  if (expanded.empty()) return false;
  auto fixed = expanded.substr(0, expanded.find_first_of("*?"));
  return fixed.empty() || fixed == "/";
}

std::optional<std::string> control_character_error(std::string_view path) {
  for (unsigned char c : path)
    if (c < 0x20 || c == 0x7f) return std::string("invalid path: it holds a NUL or another control character");
  return std::nullopt;
}

bool path_in_scope(const fs::path& path, const std::vector<std::string>& allow, const std::vector<std::string>& deny,
                   const PathResolver& paths) {
  if (!path.is_absolute()) return false;
  std::error_code ec;
  fs::path normal = fs::weakly_canonical(path, ec);
  if (ec) normal = path.lexically_normal();
  auto text = normal.string();
  auto matches = [&](const std::string& pattern) {
    auto expanded = expand_scope_variables(pattern, paths);
    if (expanded.empty()) return false;
    if (glob_match(expanded, text)) return true;
    // The scope names a folder through symlinks too: compare against its real form.
    std::error_code e;
    auto star = expanded.find_first_of("*?");
    std::string fixed = star == std::string::npos ? expanded : expanded.substr(0, star);
    auto cut = fixed.rfind('/');
    if (cut == std::string::npos) return false;
    fs::path base = fs::weakly_canonical(fixed.substr(0, cut), e);
    if (e) return false;
    std::string real = base.string() + expanded.substr(cut);
    return real != expanded && glob_match(real, text);
  };
  for (auto& d : deny)
    if (matches(d)) return false;
  for (auto& a : allow)
    if (matches(a)) return true;
  return false;
}

}  // namespace shell
