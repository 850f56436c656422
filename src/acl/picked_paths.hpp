// Paths the user chose in this run: files and folders picked in the native open
// or save dialog, or dropped on the window. Catch-all file-system scope entries
// admit only these, so a page can reach outside the application folders only
// where the user pointed it. Shared between threads; kept in the state registry.
#pragma once
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace acl {

class UserPickedPaths {
 public:
  void add_file(const std::filesystem::path& path);
  // The folder and everything below it.
  void add_folder(const std::filesystem::path& path);
  bool admits(const std::filesystem::path& path) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> files_;
  std::vector<std::string> folders_;
};

}  // namespace acl
