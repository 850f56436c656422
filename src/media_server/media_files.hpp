// Which local files get a media address, and how they are opened. The page
// names the path, so it goes through the local-file policy like the video
// commands (local_files::open_input: a plain absolute path, picked or dropped
// in this run or inside the app's data or cache folder, resolved once and
// opened there with no link on the way, never one of the host's secrets),
// and is kept away from the web view's own data as the asset scheme keeps it.
// The opened file must then hold a video container.
#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "shell/app.hpp"
#include "shell/unique_fd.hpp"

namespace media_server {

struct OpenedVideo {
  shell::UniqueFd fd;
  std::string content_type;
};

// The opened file when its first bytes are a video container's, else "Not a video file".
std::expected<OpenedVideo, std::string> video_of(shell::UniqueFd fd);

// The address of the file for the page's media element (the app's media server).
std::expected<std::string, std::string> media_url_for_path(const shell::AppHandle& app, std::string_view path);

}  // namespace media_server
