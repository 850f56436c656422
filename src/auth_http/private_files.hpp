// Files only the current user may read: folders 0700, files 0600, and writes
// that leave either the old file or the whole new one, never a part.
#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace auth_http {

// shell::create_private_dirs, then narrows `dir` itself to 0700.
std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir);

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path);

// Writes `<path>.tmp` with mode 0600, syncs it and renames it over `path`.
std::expected<void, std::string> write_private_file_atomically(const std::filesystem::path& path,
                                                               std::string_view content);

// Overwrites the bytes of a buffer that held secret text before it is freed.
void wipe(std::string& secret);

}  // namespace auth_http
