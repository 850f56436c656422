/*
 * Builds the ffmpeg argument pieces that name an input and restrict how it may be opened.
 */
#include "video_trim/input_guard.hpp"

#include <utility>

namespace video_trim {

// The number is the child's, not the host's: the default 3 gives file:/proc/self/fd/3.
std::string fd_input(int child_fd) { return "file:/proc/self/fd/" + std::to_string(child_fd); }

std::vector<std::string> video_input(std::string input) {
  // ffmpeg applies options to the next file named, so both whitelists have to stand before -i.
  return {"-format_whitelist", std::string(kVideoFormats), "-protocol_whitelist", std::string(kInputProtocols), "-i",
          std::move(input)};
}

std::vector<std::string> joined_parts_input(const std::filesystem::path& list) {
  return {"-f",
          "concat",
          "-safe",
          "1",
          "-format_whitelist",
          std::string(kJoinFormats),
          "-protocol_whitelist",
          std::string(kInputProtocols),
          "-i",
          file_url(list)};
}

std::string file_url(const std::filesystem::path& path) { return "file:" + path.native(); }

}  // namespace video_trim
