/*
 * Works on POSIX path text and offers the operations to the page as commands. kTable leads each
 * command to a small wrapper that reads its arguments and returns either JSON or an error text,
 * which answer_now turns into a resolve or a reject. The functions behind the wrappers build on
 * one another: normalize does the folding for join, resolve and resolve_directory, while extname
 * rests on basename. Two commands look beyond their arguments: resolve asks for the working
 * folder, and resolve_directory asks the app's path resolver for the base folder.
 */
#include "plugins/path/path_ops.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <utility>

#include "plugins/answer.hpp"
#include "plugins/call_args.hpp"
#include "shell/app.hpp"
#include "shell/command_table.hpp"

namespace plugins::path {
namespace {

// Leaves at least one character, so "/" and "//" both come back as "/" and the root does not turn
// into an empty text.
std::string_view strip_trailing_slashes(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  return p;
}

std::expected<std::vector<std::string>, std::string> string_list(const shell::Invoke& call, std::string_view key) {
  return commands::read_arg<std::vector<std::string>>(call, key);
}

using shell::Runs;

// Commands that take one `path` text and answer from it alone.
template <auto Fn>
JsonResult with_path(const shell::AppHandle&, const shell::Invoke& call) {
  auto p = string_arg(call, "path");
  if (!p) return std::unexpected(p.error());
  return shell::Json(Fn(*p));
}

JsonResult resolve_directory_cmd(const shell::AppHandle& app, const shell::Invoke& call) {
  auto dir = string_arg(call, "directory");
  if (!dir) return std::unexpected(dir.error());
  // Two layers: the outer result carries a failed read, the inner optional is empty when no `path`
  // was given, which then counts as an empty relative path.
  auto rel = optional_string_arg(call, "path");
  if (!rel) return std::unexpected(rel.error());
  auto out = resolve_directory(app.path(), *dir, rel->value_or(""));
  if (!out) return std::unexpected(out.error());
  return shell::Json(*out);
}

JsonResult join_cmd(const shell::AppHandle&, const shell::Invoke& call) {
  auto parts = string_list(call, "paths");
  if (!parts) return std::unexpected(parts.error());
  return shell::Json(join(*parts));
}

JsonResult resolve_cmd(const shell::AppHandle&, const shell::Invoke& call) {
  auto parts = string_list(call, "paths");
  if (!parts) return std::unexpected(parts.error());
  // The error_code form does not throw when the working folder cannot be read, for example because
  // it was removed; "/" then takes its place.
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return shell::Json(resolve(*parts, ec ? "/" : cwd.string()));
}

JsonResult basename_cmd(const shell::AppHandle&, const shell::Invoke& call) {
  auto ext = optional_string_arg(call, "ext");
  if (!ext) return std::unexpected(ext.error());
  auto p = string_arg(call, "path");
  if (!p) return std::unexpected(p.error());
  return shell::Json(basename(*p, ext->value_or("")));
}

std::string normalize_text(const std::string& p) { return normalize(p); }
std::string dirname_text(const std::string& p) { return dirname(p); }
std::string extname_text(const std::string& p) { return extname(p); }
bool is_absolute_text(const std::string& p) { return is_absolute(p); }

constexpr shell::CommandEntry<> kCommands[] = {
    {"resolve_directory", Runs::Now, answer_now<resolve_directory_cmd>},
    {"join", Runs::Now, answer_now<join_cmd>},
    {"resolve", Runs::Now, answer_now<resolve_cmd>},
    {"normalize", Runs::Now, answer_now<with_path<normalize_text>>},
    {"dirname", Runs::Now, answer_now<with_path<dirname_text>>},
    {"basename", Runs::Now, answer_now<basename_cmd>},
    {"extname", Runs::Now, answer_now<with_path<extname_text>>},
    {"is_absolute", Runs::Now, answer_now<with_path<is_absolute_text>>},
};
constexpr shell::CommandTable kTable{kCommands};

}  // namespace

// Matches the exact, case-sensitive name; resolve_directory turns nullopt into its "unknown base
// directory" error.
std::optional<shell::BaseDirectory> parse_base_directory(std::string_view name) {
  using B = shell::BaseDirectory;
  static const std::pair<std::string_view, B> names[] = {{"AppData", B::AppData},     {"AppLocalData", B::AppLocalData},
                                                         {"AppConfig", B::AppConfig}, {"AppCache", B::AppCache},
                                                         {"AppLog", B::AppLog},       {"Download", B::Download},
                                                         {"Video", B::Video},         {"Resource", B::Resource},
                                                         {"Home", B::Home},           {"Temp", B::Temp}};
  for (auto& [n, b] : names)
    if (n == name) return b;
  return std::nullopt;
}

std::expected<std::string, std::string> resolve_directory(const shell::PathResolver& paths, std::string_view directory,
                                                          std::string_view relative) {
  auto base = parse_base_directory(directory);
  if (!base) return std::unexpected(fmt::format("unknown base directory: {}", directory));
  auto dir = paths.resolve(*base);
  if (!dir) return std::unexpected(dir.error());
  if (relative.empty()) return dir->string();
  // Folding first brings out a climb hidden in the middle: "a/../../x" becomes "../x" and is
  // refused, while "a/.." becomes "." and yields the base folder itself.
  auto rel = normalize(relative);
  if (is_absolute(rel) || rel == ".." || rel.starts_with("../"))
    return std::unexpected(fmt::format("path must stay inside the base directory: {}", relative));
  if (rel == ".") return dir->string();
  return normalize(dir->string() + "/" + rel);
}

// Walks the components from left to right with `parts` as a stack: "a/./b//../c/" pushes a and b,
// drops b at "..", pushes c and gives "a/c/". A trailing slash is kept, and empty input gives ".".
std::string normalize(std::string_view path) {
  if (path.empty()) return ".";
  bool absolute = path.front() == '/';
  bool trailing = path.back() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    auto part = path.substr(i, j - i);
    if (part == "..") {
      // A ".." can cancel only a real component. In a relative path with nothing left to cancel it
      // is kept, so "a/../../b" gives "../b".
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else if (!absolute)
        parts.push_back(part);  // "/.." is "/"
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out = absolute ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  // Reached when a relative path cancels out completely: "a/.." gives "." and "a/../" gives "./".
  if (out.empty()) return absolute ? "/" : (trailing ? "./" : ".");
  if (trailing && out != "/") out += '/';
  return out;
}

// Empty parts are skipped. An absolute part does not restart the path as it does in resolve: "a"
// and "/b" give "a//b", which folds to "a/b". With no usable part the answer is ".".
std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += '/';
    out += p;
  }
  return normalize(out);
}

std::string resolve(const std::vector<std::string>& parts, std::string_view cwd) {
  std::string out;
  // With "/a", "/b" and "c" the walk takes "c", then "/b/c", and stops there, so "/a" has no
  // effect.
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (it->empty()) continue;
    out = out.empty() ? *it : *it + "/" + out;
    if (is_absolute(*it)) break;
  }
  // Still relative or empty, so `cwd` goes in front; the result is absolute only if `cwd` is.
  if (!is_absolute(out)) out = out.empty() ? std::string(cwd) : std::string(cwd) + "/" + out;
  auto normal = normalize(out);
  return std::string(strip_trailing_slashes(normal));
}

// Cuts the text without folding it, so "a/b/.." gives "a/b". Slashes are stripped both after the
// name and before it: "/a//b/" becomes "/a//b", then "/a/", then "/a".
std::string dirname(std::string_view path) {
  if (path.empty()) return ".";
  auto p = strip_trailing_slashes(path);
  auto cut = p.rfind('/');
  if (cut == std::string_view::npos) return ".";
  auto parent = strip_trailing_slashes(p.substr(0, cut));
  // Nothing stands before the slash, as in "/a", so the parent is the root.
  return parent.empty() ? "/" : std::string(parent);
}

std::string basename(std::string_view path, std::string_view ext) {
  auto p = strip_trailing_slashes(path);
  if (p == "/") return "";
  auto cut = p.rfind('/');
  auto name = cut == std::string_view::npos ? p : p.substr(cut + 1);
  // The extension goes only when something remains: "a.txt" without ".txt" is "a", but a file
  // called ".txt" keeps its name.
  if (!ext.empty() && name.size() > ext.size() && name.ends_with(ext)) name.remove_suffix(ext.size());
  return std::string(name);
}

// Only the last dot counts: "a.tar.gz" gives "gz", and "a." gives "".
std::string extname(std::string_view path) {
  auto name = basename(path);
  auto dot = name.rfind('.');
  // A leading dot names a hidden file, not an extension.
  if (dot == std::string::npos || dot == 0) return "";
  return name.substr(dot + 1);
}

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

}  // namespace plugins::path

namespace plugins {

shell::Plugin path_plugin() {
  shell::Plugin plugin;
  plugin.name = "path";
  shell::take_commands(plugin, path::kTable);
  return plugin;
}

}  // namespace plugins
