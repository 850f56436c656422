// `transcode_video_for_compatibility`: re-encodes a video the web view cannot
// play into H.264 yuv420p with even dimensions, limited range, constant frame
// rate, the index in front, no metadata and no audio, subtitle or data streams.
#pragma once
#include <expected>
#include <string>

#include "video_trim/video_job.hpp"

namespace video_trim {

struct TranscodeArgs {
  std::string input_path;
  std::string output_path;
};

// The output path exactly as given. Blocks until ffmpeg has ended.
std::expected<std::string, std::string> transcode_video_for_compatibility(const VideoToolEnv& env,
                                                                          const TranscodeArgs& args);

}  // namespace video_trim
