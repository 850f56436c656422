// The application folders, resolved from the XDG variables and the identifier.
#pragma once
#include <expected>
#include <filesystem>
#include <string>

namespace shell {

enum class BaseDirectory { AppData, AppLocalData, AppConfig, AppCache, AppLog, Download, Video, Resource, Home, Temp };

class PathResolver {
 public:
  explicit PathResolver(std::string identifier) : identifier_(std::move(identifier)) {}
  std::expected<std::filesystem::path, std::string> app_data_dir() const;
  std::expected<std::filesystem::path, std::string> app_local_data_dir() const;
  std::expected<std::filesystem::path, std::string> app_config_dir() const;
  std::expected<std::filesystem::path, std::string> app_cache_dir() const;
  std::expected<std::filesystem::path, std::string> app_log_dir() const;
  std::expected<std::filesystem::path, std::string> download_dir() const;
  // The user's videos folder (XDG_VIDEOS_DIR, else ~/Videos) when it is there;
  // the Downloads folder otherwise, so a save dialog never starts in a folder
  // that does not exist.
  std::expected<std::filesystem::path, std::string> video_dir() const;
  std::expected<std::filesystem::path, std::string> home_dir() const;
  std::expected<std::filesystem::path, std::string> temp_dir() const;
  // The folder of the executable: resources ship beside it.
  std::expected<std::filesystem::path, std::string> resource_dir() const;
  std::expected<std::filesystem::path, std::string> resolve(BaseDirectory base) const;
  const std::string& identifier() const { return identifier_; }

 private:
  std::string identifier_;
};

}  // namespace shell
