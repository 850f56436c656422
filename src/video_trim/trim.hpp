// `trim_video`: keeps the span from startMs to endMs of a video by stream copy,
// optionally without one inner span, which is cut out by writing the parts
// before and after it into a private folder of the host and joining them
// with ffmpeg's concat demuxer.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "video_trim/video_job.hpp"

namespace video_trim {

struct TrimArgs {
  std::string input_path;
  std::string output_path;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::int64_t cut_start_ms = -1;  // negative: no cut
  std::int64_t cut_end_ms = -1;
};

// The output path exactly as given. Blocks until every ffmpeg run has ended.
std::expected<std::string, std::string> trim_video(const VideoToolEnv& env, const TrimArgs& args);

// Milliseconds as seconds with exactly three decimals: 1500 -> "1.500".
std::string seconds_text(std::int64_t ms);

}  // namespace video_trim
