// Runs ffmpeg to its end for the commands that only need "did it work": the
// trim, the cut and the compatibility transcode. Standard output is dropped;
// a failure is one sentence for the page. Blocks: call it on the blocking pool.
#pragma once
#include <chrono>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "video_trim/subprocess.hpp"

namespace video_trim {

inline constexpr std::string_view kFfmpegNotFound =
    "ffmpeg not found. To enable video editing on desktop, place a static ffmpeg binary in <app>/binaries/ffmpeg "
    "(bundled) or install ffmpeg and add it to PATH.";

// Wall-clock limits of the page's video jobs: a run past its limit is killed.
inline constexpr std::chrono::milliseconds kTrimTimeLimit = std::chrono::minutes(20);
inline constexpr std::chrono::milliseconds kTranscodeTimeLimit = std::chrono::minutes(60);

// Errors: kFfmpegNotFound, "Failed to launch ffmpeg: {}", "ffmpeg error: {}"
// with the last five lines of the error output, "ffmpeg error: stopped after
// {} s" past the time limit.
std::expected<void, std::string> run_ffmpeg(std::string_view program, std::span<const std::string> args,
                                            const SpawnOptions& options = {});

}  // namespace video_trim
