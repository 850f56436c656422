#include "video_trim/ffmpeg_runner.hpp"

#include "video_trim/subprocess.hpp"

namespace video_trim {

std::expected<void, std::string> run_ffmpeg(std::string_view program, std::span<const std::string> args) {
  auto run = run_capture(program, args, /*stdout_limit=*/0);
  if (!run) {
    if (run.error().not_found()) return std::unexpected(std::string(kFfmpegNotFound));
    return std::unexpected("Failed to launch ffmpeg: " + run.error().message);
  }
  if (run->status.success()) return {};
  return std::unexpected("ffmpeg error: " + last_lines(run->stderr_bytes, 5));
}

}  // namespace video_trim
