/*
 * Works out where the app's and the user's folders are, without creating any of them. The app's
 * own folders are an XDG base, or its default under the home folder, joined with the identifier.
 * The user's folders come from the environment first, then from user-dirs.dirs, then from a fixed
 * name under home. Nothing is cached: each call reads the environment again, so a changed variable
 * shows in the next answer. A failure travels up as text through the std::expected results, and
 * resolve() maps an enumerator to the matching method.
 */
#include "shell/paths.hpp"

#include <glib.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string_view>

namespace shell {
namespace fs = std::filesystem;

namespace {

// An empty HOME counts as unset; GLib's answer is then used, and the error is left for when both
// give nothing.
std::expected<fs::path, std::string> home() {
  const char* h = std::getenv("HOME");
  if (h && *h) return fs::path(h);
  const char* g = g_get_home_dir();
  if (g && *g) return fs::path(g);
  return std::unexpected(std::string("unknown path: home directory"));
}

// An XDG variable counts only when absolute, as the base-directory rules say.
std::expected<fs::path, std::string> xdg(const char* var, const char* fallback_under_home) {
  // With HOME=/home/u, XDG_DATA_HOME=data is relative and gives /home/u/.local/share, just as an
  // unset variable does.
  const char* v = std::getenv(var);
  if (v && *v && v[0] == '/') return fs::path(v);
  auto h = home();
  if (!h) return h;
  return *h / fallback_under_home;
}

}  // namespace

std::expected<fs::path, std::string> PathResolver::app_data_dir() const {
  auto base = xdg("XDG_DATA_HOME", ".local/share");
  if (!base) return base;
  return *base / identifier_;
}
// Built on the state folder, not the data folder, so with no XDG variable set this is
// ~/.local/state/<identifier> while app_data_dir gives ~/.local/share/<identifier>.
std::expected<fs::path, std::string> PathResolver::app_local_data_dir() const {
  auto base = xdg("XDG_STATE_HOME", ".local/state");
  if (!base) return base;
  return *base / identifier_;
}
std::expected<fs::path, std::string> PathResolver::app_config_dir() const {
  auto base = xdg("XDG_CONFIG_HOME", ".config");
  if (!base) return base;
  return *base / identifier_;
}
std::expected<fs::path, std::string> PathResolver::app_cache_dir() const {
  auto base = xdg("XDG_CACHE_HOME", ".cache");
  if (!base) return base;
  return *base / identifier_;
}
std::expected<fs::path, std::string> PathResolver::app_log_dir() const {
  auto base = app_local_data_dir();
  if (!base) return base;
  return *base / "logs";
}
std::expected<fs::path, std::string> PathResolver::home_dir() const { return home(); }

std::expected<fs::path, std::string> PathResolver::temp_dir() const {
  const char* t = std::getenv("TMPDIR");
  return fs::path(t && *t ? t : "/tmp");
}

namespace {

std::optional<std::string> user_dirs_value(std::string_view text, std::string_view key, const std::string& home) {
  // Lines of the form KEY="$HOME/dir" or KEY="/abs/dir"; comments and other lines are skipped.
  std::optional<std::string> found;
  std::size_t pos = 0;
  // pos may equal the size: a text ending in a newline gives one last empty line, which matches no
  // key, and pos then passes the size and ends the loop.
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    // The =" must follow the key at once, so a longer name that merely begins with the key is
    // skipped.
    if (!line.starts_with(key) || line.substr(key.size()).substr(0, 2) != "=\"") continue;
    line.remove_prefix(key.size() + 2);
    const auto close = line.find('"');
    if (close == std::string_view::npos) continue;
    std::string value(line.substr(0, close));
    // 5 is the length of "$HOME": with home /home/u, "$HOME/Films" becomes /home/u/Films.
    if (value.starts_with("$HOME")) value = home + value.substr(5);
    // A relative value is dropped and leaves an earlier match in place.
    if (!value.empty() && value[0] == '/') found = std::move(value);  // the last line wins
  }
  return found;
}

// xdg-user-dirs writes $HOME for a folder the user turned off: such a value
// (or one above the home folder) names no such folder at all.
bool is_or_holds(const fs::path& folder, const fs::path& home) {
  // Both sides are resolved first, so a link that leads to the home folder is recognised as well.
  std::error_code ec;
  auto real_home = fs::weakly_canonical(home, ec);
  if (ec) real_home = home.lexically_normal();
  auto real = fs::weakly_canonical(folder, ec);
  if (ec) real = folder.lexically_normal();
  // For home /home/u, the folder /home gives "u" and /home/u gives ".", both true;
  // /home/u/Downloads gives "..", so it is false.
  auto rel = real_home.lexically_relative(real);
  return !rel.empty() && *rel.begin() != "..";
}

// One of the user's folders as xdg-user-dirs names it (`key` in the
// environment, else in user-dirs.dirs), or none when it is unset or turned off.
// Read here rather than through g_get_user_special_dir, which keeps the first
// answer for the process and gives $HOME for a folder turned off.
std::optional<fs::path> user_dir(std::string_view key, const fs::path& home) {
  auto usable = [&](const fs::path& dir) { return !is_or_holds(dir, home); };
  // A relative or turned-off value here does not end the search; the file is still asked.
  if (const char* env = std::getenv(std::string(key).c_str()); env && env[0] == '/' && usable(env))
    return fs::path(env);
  auto cfg = xdg("XDG_CONFIG_HOME", ".config");
  if (cfg) {
    gchar* text = nullptr;
    if (g_file_get_contents((*cfg / "user-dirs.dirs").c_str(), &text, nullptr, nullptr)) {
      std::string all(text);
      g_free(text);
      auto value = user_dirs_value(all, key, home.string());
      if (value && usable(*value)) return fs::path(*value);
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<fs::path, std::string> PathResolver::download_dir() const {
  auto h = home();
  if (!h) return h;
  if (auto dir = user_dir("XDG_DOWNLOAD_DIR", *h)) return *dir;
  return *h / "Downloads";
}

std::expected<fs::path, std::string> PathResolver::video_dir() const {
  auto h = home();
  if (!h) return h;
  // The error_code overload keeps is_directory from throwing; a folder that cannot be examined
  // counts as absent and the next candidate is tried.
  std::error_code ec;
  for (const auto& dir : {user_dir("XDG_VIDEOS_DIR", *h), std::optional<fs::path>(*h / "Videos")})
    if (dir && fs::is_directory(*dir, ec)) return *dir;
  return download_dir();
}

std::expected<fs::path, std::string> PathResolver::resource_dir() const {
  std::error_code ec;
  // The kernel's link names the running binary whatever the working directory or argv[0] is.
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("unknown path: " + ec.message());
  return exe.parent_path();
}

std::expected<fs::path, std::string> PathResolver::resolve(BaseDirectory base) const {
  switch (base) {
    case BaseDirectory::AppData:
      return app_data_dir();
    case BaseDirectory::AppLocalData:
      return app_local_data_dir();
    case BaseDirectory::AppConfig:
      return app_config_dir();
    case BaseDirectory::AppCache:
      return app_cache_dir();
    case BaseDirectory::AppLog:
      return app_log_dir();
    case BaseDirectory::Download:
      return download_dir();
    case BaseDirectory::Video:
      return video_dir();
    case BaseDirectory::Resource:
      return resource_dir();
    case BaseDirectory::Home:
      return home_dir();
    case BaseDirectory::Temp:
      return temp_dir();
  }
  // Reached only by a value outside the enumerators; without a default label, compilers can warn
  // when a new one is not handled.
  return std::unexpected(std::string("unknown path"));
}

}  // namespace shell
