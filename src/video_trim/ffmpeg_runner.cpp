/*
 * Runs ffmpeg through run_capture and folds the outcome into success or one error sentence.
 */
#include "video_trim/ffmpeg_runner.hpp"

#include <fmt/format.h>

#include "video_trim/subprocess.hpp"

namespace video_trim {

std::expected<void, std::string> run_ffmpeg(std::string_view program, std::span<const std::string> args,
                                            const SpawnOptions& options) {
  auto run = run_capture(program, args, /*stdout_limit=*/0, options);
  if (!run) {
    if (run.error().not_found()) return std::unexpected(std::string(kFfmpegNotFound));
    return std::unexpected("Failed to launch ffmpeg: " + run.error().message);
  }
  // Tested before the exit status: a child killed at its limit ends by a signal and would
  // otherwise be reported by its last error lines. Whole seconds are shown, so 1500 ms reads as 1
  // s.
  if (run->timed_out)
    return std::unexpected(fmt::format("ffmpeg error: stopped after {} s",
                                       std::chrono::duration_cast<std::chrono::seconds>(options.time_limit).count()));
  if (run->status.success()) return {};
  return std::unexpected("ffmpeg error: " + last_lines(run->stderr_bytes, 5));
}

}  // namespace video_trim
