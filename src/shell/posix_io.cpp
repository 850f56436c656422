/*
 * Wraps system calls so that callers get failures as values: a bare errno from write_all, a text
 * naming the path from the folder and file helpers. ensure_private_dir builds on
 * create_private_dirs and then tightens the last folder only.
 */
#include "shell/posix_io.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace shell {

std::string errno_text(int error) { return std::system_category().message(error); }

std::expected<void, int> write_all(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  struct stat st {};
  // write() has no flag against SIGPIPE, so sockets go through send().
  const bool socket = ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
  while (size > 0) {
    const ssize_t n = socket ? ::send(fd, bytes, size, MSG_NOSIGNAL) : ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    // Nothing written with bytes still left would repeat forever, so it ends as EIO.
    if (n == 0) return std::unexpected(EIO);
    // A short write continues where it stopped: 4 of 10 bytes taken leaves 6, starting at byte 4.
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, std::string> create_private_dirs(const std::filesystem::path& dir) {
  std::filesystem::path current;
  for (const auto& part : dir) {
    if (part.empty()) continue;
    current /= part;
    if (current == current.root_path()) continue;
    // Creating first and examining EEXIST afterwards tolerates another process making the same
    // folder meanwhile.
    if (::mkdir(current.c_str(), 0700) == 0) continue;
    const int error = errno;
    struct stat st {};
    // stat() follows links, so a link to a folder is accepted as a parent.
    if (error == EEXIST && ::stat(current.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      return std::unexpected(fmt::format("{} exists and is not a folder", current.string()));
    }
    return std::unexpected(fmt::format("{} ({})", errno_text(error), current.string()));
  }
  return {};
}

std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir) {
  if (auto made = create_private_dirs(dir); !made) return made;
  struct stat st {};
  // lstat() leaves a linked folder's target untouched; 0755 becomes 0700.
  if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 077) != 0 &&
      ::chmod(dir.c_str(), st.st_mode & 0700) != 0)
    return std::unexpected(fmt::format("{} ({})", errno_text(errno), dir.string()));
  return {};
}

std::expected<void, std::string> ensure_private_file(const std::filesystem::path& file) {
  // O_NONBLOCK keeps the open from waiting on a FIFO.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return std::unexpected(fmt::format("{} ({})", errno_text(errno), file.string()));
  struct stat st {};
  int error = 0;
  // Works on the open descriptor, so the file checked is the file changed: 0644 becomes 0600.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0 && ::fchmod(fd, st.st_mode & 0700) != 0)
    error = errno;
  ::close(fd);
  if (error != 0) return std::unexpected(fmt::format("{} ({})", errno_text(error), file.string()));
  return {};
}

}  // namespace shell
