#include "shell/paths.hpp"

#include <glib.h>
#include <unistd.h>

#include <cstdlib>

namespace shell {
namespace fs = std::filesystem;

namespace {

std::expected<fs::path, std::string> home() {
  const char* h = std::getenv("HOME");
  if (h && *h) return fs::path(h);
  const char* g = g_get_home_dir();
  if (g && *g) return fs::path(g);
  return std::unexpected(std::string("unknown path: home directory"));
}

// An XDG variable counts only when absolute, as the base-directory rules say.
std::expected<fs::path, std::string> xdg(const char* var, const char* fallback_under_home) {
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

std::expected<fs::path, std::string> PathResolver::download_dir() const {
  // XDG_DOWNLOAD_DIR lives in ~/.config/user-dirs.dirs as a shell-style line.
  auto h = home();
  if (!h) return h;
  if (const char* env = std::getenv("XDG_DOWNLOAD_DIR"); env && env[0] == '/') return fs::path(env);
  auto cfg = xdg("XDG_CONFIG_HOME", ".config");
  if (cfg) {
    gchar* text = nullptr;
    if (g_file_get_contents((*cfg / "user-dirs.dirs").c_str(), &text, nullptr, nullptr)) {
      std::string all(text);
      g_free(text);
      auto pos = all.find("XDG_DOWNLOAD_DIR=\"");
      if (pos != std::string::npos) {
        auto start = pos + 18;
        auto end = all.find('"', start);
        if (end != std::string::npos) {
          std::string value = all.substr(start, end - start);
          if (value.rfind("$HOME", 0) == 0) value = h->string() + value.substr(5);
          if (!value.empty() && value[0] == '/') return fs::path(value);
        }
      }
    }
  }
  return *h / "Downloads";
}

std::expected<fs::path, std::string> PathResolver::resource_dir() const {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("unknown path: " + ec.message());
  return exe.parent_path();
}

std::expected<fs::path, std::string> PathResolver::resolve(BaseDirectory base) const {
  switch (base) {
    case BaseDirectory::AppData: return app_data_dir();
    case BaseDirectory::AppLocalData: return app_local_data_dir();
    case BaseDirectory::AppConfig: return app_config_dir();
    case BaseDirectory::AppCache: return app_cache_dir();
    case BaseDirectory::AppLog: return app_log_dir();
    case BaseDirectory::Download: return download_dir();
    case BaseDirectory::Resource: return resource_dir();
    case BaseDirectory::Home: return home_dir();
    case BaseDirectory::Temp: return temp_dir();
  }
  return std::unexpected(std::string("unknown path"));
}

}  // namespace shell
