// Which local files get a media address, and how they are opened. The page
// names the path, so it passes the same rules as the asset scheme and the
// video commands: a plain absolute path, picked or dropped in this run or
// inside the app's data or cache folder, links resolved, never one of the
// host's secrets or the web view's own data. The file is then opened without
// following any link and must be a regular file holding a video container.
#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "shell/app.hpp"
#include "shell/unique_fd.hpp"

namespace media_server {

// The one place that judges a page's path for playback; the resolved path or the refusal.
std::expected<std::filesystem::path, std::string> media_path_allowed(const shell::AppHandle& app,
                                                                     std::string_view text);

struct OpenedVideo {
  shell::UniqueFd fd;
  std::string content_type;
};

// Opens `path` read-only without following a link in any component and
// without blocking on a FIFO; refuses what is not a regular video file.
std::expected<OpenedVideo, std::string> open_video(const std::filesystem::path& path);

// The address of the file for the page's media element (the app's media server).
std::expected<std::string, std::string> media_url_for_path(const shell::AppHandle& app, std::string_view path);

}  // namespace media_server
