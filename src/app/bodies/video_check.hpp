// Body of the on-device video check.
#pragma once
#include <string>

#include "commands/command_records.hpp"
#include "shell/app.hpp"
#include "shell/channel.hpp"
#include "shell/invoke.hpp"
#include "video_inference/frame_check.hpp"

namespace app {

struct ValidateVideoFramesArgs {
  std::string path;
  commands::FrameExtractOpts opts;
  shell::Channel on_progress;  // one {"current", "total"} message per sampled frame
};

// The job of one check: ffmpeg and the model found, the options widened.
video_inference::FrameCheckJob make_frame_check_job(const shell::AppHandle& app, const ValidateVideoFramesArgs& args);

// Runs the check on the blocking pool and answers through `reply`: the
// FrameValidationResult document, the check's error text, or
// "spawn_blocking join error: {}" when the job ended by a fault.
void validate_video_frames(const shell::AppHandle& app, ValidateVideoFramesArgs args, shell::Resolver reply);

}  // namespace app
