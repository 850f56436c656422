// Body of the on-device video check.
#pragma once
#include <string>

#include "lib/command_records.hpp"
#include "shell/channel.hpp"

namespace lib {

struct ValidateVideoFramesArgs {
  std::string path;
  FrameExtractOpts opts;
  shell::Channel on_progress;  // one {"current", "total"} message per sampled frame
};

// The FrameValidationResult object.
CommandResult validate_video_frames(const ValidateVideoFramesArgs& args);

}  // namespace lib
