// Which local files a command may take from the page, judged in one place for
// every command that takes a path: trim, transcode, the check, the upload,
// frame extraction and the media server. A file may be read when the user
// picked or dropped it (or its folder) in this run, or when it lies inside the
// app's data or cache folder; it is written only inside those folders. The
// text obeys path_rules.hpp and the host's secrets are never reached.
//
// An input is resolved once, judged in that form and opened at that very place
// with no link on the way, so what the command works on is the file that was
// judged: a link swapped in after the check is refused, not followed. From
// then on the command uses the descriptor, never the path.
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
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acl/picked_paths.hpp"
#include "shell/app.hpp"
#include "shell/path_rules.hpp"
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

// The path as given when it may be written: inside the folders, not a link.
std::expected<std::filesystem::path, std::string> check_output(std::string_view text, const Policy& policy);

struct OpenedFile {
  std::filesystem::path path;  // as given
  std::filesystem::path real;  // resolved once: what was judged and opened
  shell::UniqueFd fd;          // read-only, a regular file
  std::uint64_t size = 0;
  dev_t device = 0;
  ino_t inode = 0;
};
// The text checked, the path resolved once and judged, then opened there
// without following any link and without blocking, and kept only when it is a
// regular file (a FIFO, a device, a folder or a link is refused like a missing
// file).
std::expected<OpenedFile, std::string> open_input(std::string_view text, const Policy& policy);

// Whether writing `output` would write over the opened input: the same
// resolved path, or the same file under another name (a hard link).
bool same_file(const OpenedFile& input, const std::filesystem::path& output);

}  // namespace local_files
