// Which paths the video commands hand to ffmpeg. The page names them, so a
// path is taken only when it is a plain absolute local path without control
// characters; an input must be one the user picked or dropped, or lie in the
// app's own folders; an output must lie in the app's data or cache folder.
// Paths reach ffmpeg as "file:" URLs, so no text is read as an option or as
// another protocol.
#pragma once
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "acl/picked_paths.hpp"
#include "shell/app.hpp"

namespace video_trim {

struct PathPolicy {
  std::vector<std::filesystem::path> input_folders;  // besides the picked paths
  std::vector<std::filesystem::path> output_folders;
  std::shared_ptr<const acl::UserPickedPaths> picked;  // may be null

  // Inputs and outputs: the application data and cache folders.
  static PathPolicy for_app(const shell::AppHandle& app);
};

// The given text as a path, or the refusal text.
std::expected<std::filesystem::path, std::string> checked_input(std::string_view text, const PathPolicy& policy);
std::expected<std::filesystem::path, std::string> checked_output(std::string_view text, const PathPolicy& policy);

// Links, "." and ".." resolved as far as the path exists.
std::filesystem::path resolved(const std::filesystem::path& path);

// Whether two paths name one file: the same resolved path, or one file under two names.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// "file:" + path: ffmpeg then treats the argument as a local file, whatever it looks like.
std::string ffmpeg_file_url(const std::filesystem::path& path);

}  // namespace video_trim
