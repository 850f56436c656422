// Bodies of the video-editing commands, both run through the ffmpeg program.
// They block until ffmpeg has ended: the command table runs them on the
// blocking pool.
#pragma once
#include "commands/command_records.hpp"
#include "shell/app.hpp"
#include "video_trim/transcode.hpp"
#include "video_trim/trim.hpp"

namespace app {

using TrimArgs = video_trim::TrimArgs;
using TranscodeArgs = video_trim::TranscodeArgs;

// The output path as the page gave it.
commands::CommandResult trim_video(const shell::AppHandle& app, const TrimArgs& args);
// The output path as the page gave it.
commands::CommandResult transcode_video_for_compatibility(const shell::AppHandle& app, const TranscodeArgs& args);

}  // namespace app
