/*
 * Turns the media server's answer into a command result: the address as JSON, or its error text
 * passed on.
 */
#include "app/bodies/media.hpp"
#include "media_server/media_files.hpp"

namespace app {

using commands::CommandResult;

CommandResult media_url_for_path(const shell::AppHandle& app, const std::string& path) {
  auto url = media_server::media_url_for_path(app, path);
  if (!url) return std::unexpected(std::move(url.error()));
  return shell::Json(std::move(*url));
}

}  // namespace app
