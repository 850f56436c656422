#include "media_server/media_files.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "media_server/media_answer.hpp"
#include "media_server/media_server.hpp"
#include "shell/posix_io.hpp"
#include "shell/scope.hpp"
#include "local_files/policy.hpp"

namespace media_server {
namespace fs = std::filesystem;

namespace {

int open_without_links(const fs::path& path) {
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
  if (fd < 0 && errno == ENOSYS)  // kernels before 5.6: the last component at least
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  return static_cast<int>(fd);
}

}  // namespace

std::expected<fs::path, std::string> media_path_allowed(const shell::AppHandle& app, std::string_view text) {
  auto path = local_files::check_input(text, local_files::Policy::for_app(app));
  if (!path) return std::unexpected(path.error());
  auto real = local_files::resolved(*path);
  // The web view's own data too, as the asset scheme keeps it.
  if (shell::path_in_scope(real, app.context().asset_never, {}, app.path()))
    return std::unexpected(std::string(local_files::kInputRefused));
  return real;
}

std::expected<OpenedVideo, std::string> open_video(const fs::path& path) {
  OpenedVideo out;
  out.fd.reset(open_without_links(path));
  if (!out.fd) {
    if (errno == ELOOP) return std::unexpected("Video path must not pass through a link");
    return std::unexpected("Cannot open the video: " + shell::errno_text(errno));
  }
  struct stat st {};
  if (::fstat(out.fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::unexpected("Video path is not a regular file");
  // Reads of a regular file never block; the flag only kept a FIFO's open from waiting.
  ::fcntl(out.fd.get(), F_SETFL, ::fcntl(out.fd.get(), F_GETFL) & ~O_NONBLOCK);
  std::string first(kSniffBytes, '\0');
  ssize_t n = ::pread(out.fd.get(), first.data(), first.size(), 0);
  first.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  auto type = container_type(first);
  if (!type) return std::unexpected("Not a video file");
  out.content_type = std::move(*type);
  return out;
}

std::expected<std::string, std::string> media_url_for_path(const shell::AppHandle& app, std::string_view text) {
  auto path = media_path_allowed(app, text);
  if (!path) return std::unexpected(path.error());
  auto video = open_video(*path);
  if (!video) return std::unexpected(video.error());
  auto server = app.try_state<MediaServer>();
  if (!server) {
    app.manage(std::make_shared<MediaServer>());
    server = app.try_state<MediaServer>();
  }
  return server->address_of(std::move(video->fd), std::move(video->content_type));
}

}  // namespace media_server
