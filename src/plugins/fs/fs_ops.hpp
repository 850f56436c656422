// File operations behind the "fs" plugin, on absolute paths that the plugin has
// already checked against its scope. Failures are texts that name the path.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "shell/invoke.hpp"
#include "shell/json.hpp"
#include "shell/unique_fd.hpp"

namespace plugins::fs {

using shell::UniqueFd;

// An owned file descriptor, closed when dropped.

struct OpenOptions {
  bool read = false;
  bool write = false;
  bool append = false;
  bool truncate = false;
  bool create = false;
  bool create_new = false;     // fails when the file exists
  std::optional<mode_t> mode;  // for a created file; 0600 otherwise
};

std::expected<UniqueFd, std::string> open_file(const std::filesystem::path& path, const OpenOptions& options);
// Writes everything, retrying short writes.
std::expected<std::size_t, std::string> write_all(int fd, std::span<const std::uint8_t> bytes,
                                                  const std::filesystem::path& path);

// Opens `real`, a checked path with its links followed, read-only at that very
// place: a link met on the way (one swapped in after the check) is refused,
// the open never waits on a FIFO, and only a regular file is kept. `shown`,
// the path as the page gave it, names the file in the failure.
std::expected<UniqueFd, std::string> open_for_reading(const std::filesystem::path& real,
                                                      const std::filesystem::path& shown);

// The whole file, opened as open_for_reading does.
std::expected<shell::Bytes, std::string> read_file(const std::filesystem::path& real,
                                                   const std::filesystem::path& shown);
// Each byte of an invalid UTF-8 sequence becomes U+FFFD, so the answer is always text.
std::expected<std::string, std::string> read_text_file(const std::filesystem::path& real,
                                                       const std::filesystem::path& shown);

// `options.write` is implied. Without append the file is replaced whole (see
// replace_file.hpp): a failed write leaves its previous content. Errors name
// the file as `shown` (the page's own text for it), or by its path.
std::expected<void, std::string> write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                            OpenOptions options, std::string_view shown = {});

// {isFile, isDirectory, isSymlink, size, mtime, atime, birthtime, readonly, mode,
//  uid, gid, dev, ino, nlink, rdev, blksize, blocks}; times in ms since the epoch
// (birthtime null where the file system does not keep it). The link flag is the
// path's own; the other fields describe what it points to.
std::expected<shell::Json, std::string> stat_path(const std::filesystem::path& path);
// [{name, isDirectory, isFile, isSymlink}], sorted by name.
std::expected<shell::Json, std::string> read_dir(const std::filesystem::path& path);
std::expected<void, std::string> make_dir(const std::filesystem::path& path, bool recursive,
                                          std::optional<mode_t> mode);
// A link is removed, never what it points to. A folder needs `recursive` unless empty.
std::expected<void, std::string> remove_path(const std::filesystem::path& path, bool recursive);
std::expected<void, std::string> rename_path(const std::filesystem::path& from, const std::filesystem::path& to);
// Replaces an existing destination file whole, or leaves it as it was. Errors
// name the files as `shown_from` and `shown_to` (the page's texts), or by their paths.
std::expected<void, std::string> copy_path(const std::filesystem::path& from, const std::filesystem::path& to,
                                           std::string_view shown_from = {}, std::string_view shown_to = {});
bool path_exists(const std::filesystem::path& path);

}  // namespace plugins::fs
