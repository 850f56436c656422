/*
 * Turns a path named by the page into a loopback address. The policy opens the path, the first
 * bytes must show a video container, and that same checked descriptor moves on to the server, so
 * what was judged is what gets served.
 */
#include "media_server/media_files.hpp"

#include <unistd.h>

#include "local_files/policy.hpp"
#include "media_server/media_answer.hpp"
#include "media_server/media_server.hpp"
#include "shell/scope.hpp"

namespace media_server {

std::expected<OpenedVideo, std::string> video_of(shell::UniqueFd fd) {
  std::string first(kSniffBytes, '\0');
  ssize_t n = ::pread(fd.get(), first.data(), first.size(), 0);
  // A failed read counts as empty, and a short one loses its zero padding: 40 bytes read leave 40
  // of the 189.
  first.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  auto type = container_type(first);
  if (!type) return std::unexpected("Not a video file");
  return OpenedVideo{std::move(fd), std::move(*type)};
}

std::expected<std::string, std::string> media_url_for_path(const shell::AppHandle& app, std::string_view text) {
  auto file = local_files::open_input(text, local_files::Policy::for_app(app));
  if (!file) return std::unexpected(file.error());
  // The web view's own data too, as the asset scheme keeps it.
  if (shell::path_in_scope(file->real, app.context().asset_never, {}, app.path()))
    return std::unexpected(std::string(local_files::kInputRefused));
  auto video = video_of(std::move(file->fd));
  if (!video) return std::unexpected(video.error());
  auto server = app.try_state<MediaServer>();
  // Reached only after both checks passed, so a refused path creates no server here.
  if (!server) {
    app.manage(std::make_shared<MediaServer>());
    server = app.try_state<MediaServer>();
  }
  return server->address_of(std::move(video->fd), std::move(video->content_type));
}

}  // namespace media_server
