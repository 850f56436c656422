/*
 * Keeps secret text on disk for the current user: narrows a folder's mode, reads a file whole,
 * replaces a file through a temporary one beside it, and wipes buffers in memory. Failures come
 * back as text made from errno, which is read before any cleanup call can change it.
 */
#include "auth_http/private_files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "shell/posix_io.hpp"
#include "shell/unique_fd.hpp"

namespace auth_http {

using shell::UniqueFd;
namespace {

std::string path_error(int error, const std::filesystem::path& path) {
  return fmt::format("{} ({})", shell::errno_text(error), path.string());
}

}  // namespace

std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir) {
  if (auto made = shell::create_private_dirs(dir); !made) return made;
  if (::chmod(dir.c_str(), 0700) != 0) return std::unexpected(path_error(errno, dir));
  return {};
}

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(shell::errno_text(errno));
  std::string content;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      // The part already read may be secret, so it is wiped before the string is dropped; errno
      // was saved above because this call may change it.
      wipe(content);
      return std::unexpected(shell::errno_text(error));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

std::expected<void, std::string> write_private_file_atomically(const std::filesystem::path& path,
                                                               std::string_view content) {
  std::filesystem::path temp = path;
  temp += ".tmp";
  // A leftover from an interrupted write would make the O_EXCL open below fail, so it goes first;
  // finding none is the normal case.
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return std::unexpected(path_error(errno, temp));
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return std::unexpected(path_error(errno, temp));
  auto fail = [&](std::string message) -> std::expected<void, std::string> {
    ::unlink(temp.c_str());
    return std::unexpected(std::move(message));
  };
  // The umask can take bits away from the mode given to open, so the exact mode is set here.
  if (::fchmod(fd.get(), 0600) != 0) return fail(shell::errno_text(errno));
  if (auto written = shell::write_all(fd.get(), content.data(), content.size()); !written)
    return fail(shell::errno_text(written.error()));
  // The data must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (::fsync(fd.get()) != 0) return fail(shell::errno_text(errno));
  // Closed by hand because a destructor could not report a failed close.
  if (fd.close() != 0) return fail(shell::errno_text(errno));
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(path_error(errno, path));
  // The rename itself is durable only once the folder is synced; a failure here
  // leaves a complete file either way.
  const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  if (UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir) ::fsync(dir.get());
  return {};
}

void wipe(std::string& secret) {
  // Unlike a plain memset, sodium_memzero is not optimised away; clear() alone would leave the
  // bytes in the buffer.
  if (!secret.empty()) sodium_memzero(secret.data(), secret.size());
  secret.clear();
}

}  // namespace auth_http
