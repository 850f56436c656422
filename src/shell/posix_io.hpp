// Small POSIX helpers every module shares: the system's text for an errno,
// writing a whole buffer, private folders.
#pragma once
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace shell {

// errno as the system words it ("No such file or directory").
std::string errno_text(int error);

// Writes every byte, again after EINTR; on a socket without raising SIGPIPE.
// The errno of the failure.
std::expected<void, int> write_all(int fd, const void* data, std::size_t size);

// Creates the missing folders of `dir`, each 0700. An existing non-folder in
// the way fails too.
std::expected<void, std::string> create_private_dirs(const std::filesystem::path& dir);

// create_private_dirs, then group and other rights taken off `dir` itself
// (made by an older version, perhaps): every folder the app keeps is 0700.
std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir);

// Creates `file` as 0600 when it is missing and takes group and other rights
// off it when it is there; links are not followed.
std::expected<void, std::string> ensure_private_file(const std::filesystem::path& file);

}  // namespace shell
