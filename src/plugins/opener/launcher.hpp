// Hands addresses and files to the desktop's default handlers. Behind an
// interface so tests check what would be opened without launching anything.
#pragma once
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace plugins::opener {

class Launcher {
 public:
  virtual ~Launcher() = default;
  // A URL ("https://…", "mailto:…") or a file URL, with the default handler.
  virtual std::expected<void, std::string> open_uri(const std::string& uri) = 0;
  // Shows the file selected in the file manager (its folder when that fails).
  virtual std::expected<void, std::string> reveal(const std::filesystem::path& path) = 0;
};

// GIO's default handlers; the file manager through org.freedesktop.FileManager1.
std::shared_ptr<Launcher> gio_launcher();

// "file:///…" for an absolute path, percent-encoded.
std::expected<std::string, std::string> file_uri(const std::filesystem::path& path);

}  // namespace plugins::opener
