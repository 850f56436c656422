/*
 * Decides whether a path falls inside lists of glob patterns. path_in_scope brings the path to a
 * normal form, expands a pattern's leading variable through the PathResolver and runs glob_match
 * on the result, first as written, then with the pattern's fixed folder resolved. An empty
 * expansion means the pattern names nothing, and it then matches no path. Nothing is cached
 * between calls, and the file system is consulted, so an answer can change when symlinks do.
 */
#include "shell/scope.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "shell/path_rules.hpp"

namespace shell {
namespace fs = std::filesystem;

bool glob_match(std::string_view pattern, std::string_view text) {
  // A set of positions in the pattern, stepped once per character of the text:
  // time grows with pattern length times text length, whatever the stars.
  enum class Kind { Literal, One, Star, Deep, Entry };
  struct Token {
    Kind kind;
    char c = 0;
    std::size_t skip = 0;  // Entry: where "**/" matching no folder goes on
  };
  std::vector<Token> tokens;
  for (std::size_t i = 0; i < pattern.size();) {
    if (pattern.substr(i, 3) == "**/") {
      // "**/" is "nothing" or "anything, then a slash".
      tokens.push_back({Kind::Entry, 0, tokens.size() + 3});
      tokens.push_back({Kind::Deep});
      tokens.push_back({Kind::Literal, '/'});
      i += 3;
    } else if (pattern.substr(i, 2) == "**") {
      tokens.push_back({Kind::Deep});
      i += 2;
    } else if (pattern[i] == '*') {
      tokens.push_back({Kind::Star});
      ++i;
    } else if (pattern[i] == '?') {
      tokens.push_back({Kind::One});
      ++i;
    } else {
      tokens.push_back({Kind::Literal, pattern[i]});
      ++i;
    }
  }
  const std::size_t n = tokens.size();
  // Marks the positions reachable without reading a character. One forward pass is enough, because
  // these moves go only to higher indexes.
  auto close = [&](std::vector<char>& at) {
    for (std::size_t i = 0; i < n; ++i) {
      if (!at[i]) continue;
      if (tokens[i].kind == Kind::Star || tokens[i].kind == Kind::Deep || tokens[i].kind == Kind::Entry) at[i + 1] = 1;
      if (tokens[i].kind == Kind::Entry) at[tokens[i].skip] = 1;
    }
  };
  // Index n stands for a pattern wholly used up, hence the extra slot.
  std::vector<char> current(n + 1, 0), next(n + 1, 0);
  current[0] = 1;
  close(current);
  for (char c : text) {
    std::fill(next.begin(), next.end(), 0);
    bool any = false;
    for (std::size_t i = 0; i < n; ++i) {
      if (!current[i]) continue;
      const Token& t = tokens[i];
      switch (t.kind) {
        case Kind::Literal:
          if (c == t.c) next[i + 1] = 1, any = true;
          break;
        case Kind::One:
          if (c != '/') next[i + 1] = 1, any = true;
          break;
        case Kind::Star:  // stays inside one path component
          // The star stays active for the next character; close() then adds the position after it.
          if (c != '/') next[i] = 1, any = true;
          break;
        case Kind::Deep:
          next[i] = 1, any = true;
          break;
        case Kind::Entry:  // consumes nothing
          break;
      }
    }
    // With no live position left, later characters cannot bring one back.
    if (!any) return false;
    close(next);
    current.swap(next);
  }
  return current[n] != 0;
}

std::string expand_scope_variables(std::string_view pattern, const PathResolver& paths) {
  static const std::pair<std::string_view, BaseDirectory> vars[] = {{"$APPLOCALDATA", BaseDirectory::AppLocalData},
                                                                    {"$APPCONFIG", BaseDirectory::AppConfig},
                                                                    {"$APPCACHE", BaseDirectory::AppCache},
                                                                    {"$APPDATA", BaseDirectory::AppData},
                                                                    {"$APPLOG", BaseDirectory::AppLog},
                                                                    {"$DOWNLOAD", BaseDirectory::Download},
                                                                    {"$VIDEO", BaseDirectory::Video},
                                                                    {"$RESOURCE", BaseDirectory::Resource},
                                                                    {"$HOME", BaseDirectory::Home},
                                                                    {"$TEMP", BaseDirectory::Temp}};
  if (!pattern.starts_with('$')) return std::string(pattern);
  for (auto& [name, base] : vars) {
    if (!pattern.starts_with(name)) continue;
    auto rest = pattern.substr(name.size());
    // The name must end at a slash or at the end of the pattern: "$HOMEWORK/x" starts with
    // "$HOME", but the rest is "WORK/x", so it counts as unknown.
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

std::optional<std::string> control_character_error(std::string_view path) { return shell::text_refusal(path); }

bool path_in_scope(const fs::path& path, const std::vector<std::string>& allow, const std::vector<std::string>& deny,
                   const PathResolver& paths) {
  if (!path.is_absolute()) return false;
  std::error_code ec;
  // weakly_canonical accepts a path whose tail does not exist, so a file still to be created can
  // be judged. If it fails, the fallback only folds dot segments in the text and leaves symlinks
  // as they are.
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
    // Cutting at the last slash before the wildcard keeps a partial name in the glob. With /link
    // pointing to /data, "/link/docs/re*.txt" has the fixed part "/link/docs/re"; "/link/docs"
    // resolves to "/data/docs", and the pattern tried is "/data/docs/re*.txt".
    auto cut = fixed.rfind('/');
    if (cut == std::string::npos) return false;
    fs::path base = fs::weakly_canonical(fixed.substr(0, cut), e);
    if (e) return false;
    std::string real = base.string() + expanded.substr(cut);
    return real != expanded && glob_match(real, text);
  };
  // Deny is read through first, so one match there outweighs any allow entry. An empty allow list
  // admits nothing.
  for (auto& d : deny)
    if (matches(d)) return false;
  for (auto& a : allow)
    if (matches(a)) return true;
  return false;
}

}  // namespace shell
