// Runs ffmpeg to its end for the commands that only need "did it work": the
// trim, the cut and the compatibility transcode. Standard output is dropped;
// a failure is one sentence for the page. Blocks: call it on the blocking pool.
#pragma once
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace video_trim {

inline constexpr std::string_view kFfmpegNotFound =
    "ffmpeg not found. To enable video editing on desktop, place a static ffmpeg binary in <app>/binaries/ffmpeg "
    "(bundled) or install ffmpeg and add it to PATH.";

// Errors: kFfmpegNotFound, "Failed to launch ffmpeg: {}", "ffmpeg error: {}"
// with the last five lines of the error output.
std::expected<void, std::string> run_ffmpeg(std::string_view program, std::span<const std::string> args);

}  // namespace video_trim
