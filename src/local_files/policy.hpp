// Which local files a command may take from the page, judged in one place for
// every command that takes a path: trim, transcode, the check, the upload,
// frame extraction and the media server. A file may be read when the user
// picked or dropped it (or its folder) in this run, or when it lies inside the
// app's data or cache folder; it is written only inside those folders. Either
// way links and ".." are resolved first, the text obeys path_rules.hpp, and
// the host's secrets are never reached.
//
// Refusals of an input are one text, whether the file is not allowed, missing,
// or not a regular file, so an answer tells the page nothing about files it
// may not see.
//
// Usage:
//   auto policy = local_files::Policy::for_app(app);
//   auto file = local_files::open_input(text, policy);   // checked and opened
//   if (!file) return std::unexpected(file.error());
//   // read file->fd, or hand it to a child (video_trim::SpawnOptions::pass_fds)
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acl/picked_paths.hpp"
#include "local_files/path_rules.hpp"
#include "shell/app.hpp"
#include "shell/paths.hpp"
#include "shell/unique_fd.hpp"

namespace local_files {

inline constexpr std::string_view kInputRefused = "Input path is not a file the user chose or one in the app's folders";
inline constexpr std::string_view kOutputOutside = "Output path must lie inside the app's data or cache folder";

struct Policy {
  // Read and written: the app's data and cache folders (never the local data
  // folder, which holds keys).
  std::vector<std::filesystem::path> folders;
  std::shared_ptr<const acl::UserPickedPaths> picked;  // may be null: nothing picked
  // Where the host's secrets live; none when unknown (tests).
  std::optional<shell::PathResolver> app_paths;

  static Policy for_app(const shell::AppHandle& app);
};

// A page's text as a plain absolute path: `role` ("Input", "Output") names it
// in the refusal.
std::expected<std::filesystem::path, std::string> plain_path(std::string_view text, std::string_view role);

// The path as given when the policy admits reading it, else kInputRefused (or
// a text refusal). Existence is not looked at: open_input does that.
std::expected<std::filesystem::path, std::string> check_input(std::string_view text, const Policy& policy);
// The path as given when it may be written: inside the folders, not a link.
std::expected<std::filesystem::path, std::string> check_output(std::string_view text, const Policy& policy);

struct OpenedFile {
  std::filesystem::path path;  // as given
  shell::UniqueFd fd;          // read-only, a regular file
  std::uint64_t size = 0;
};
// check_input, then the file opened without blocking and kept only when it is
// a regular file (a FIFO, a device or a folder is refused like a missing file).
std::expected<OpenedFile, std::string> open_input(std::string_view text, const Policy& policy);

// Whether two paths name one file: the same resolved path, or one file under two names.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// An opened file as ffmpeg's input when the descriptor is the child's `child_fd`:
// the child reopens the very file the host checked, never a path.
std::string ffmpeg_fd_input(int child_fd = 3);
// "file:" + path: ffmpeg then treats an output argument as a local file, whatever it looks like.
std::string ffmpeg_file_url(const std::filesystem::path& path);

}  // namespace local_files
