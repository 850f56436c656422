// Bodies of the video-editing commands, both run through the ffmpeg program.
#pragma once
#include <cstdint>
#include <string>

#include "lib/command_records.hpp"

namespace lib {

struct TrimArgs {
  std::string input_path;
  std::string output_path;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::int64_t cut_start_ms = -1;  // -1: no cut
  std::int64_t cut_end_ms = -1;
};

struct TranscodeArgs {
  std::string input_path;
  std::string output_path;
};

// A string the page does not use.
CommandResult trim_video(const TrimArgs& args);
// The output path.
CommandResult transcode_video_for_compatibility(const TranscodeArgs& args);

}  // namespace lib
