// Body of the frame extraction for pose review: a cached folder of JPEG frames
// under the application data folder, keyed by the page.
#pragma once
#include <string>
#include <string_view>

#include "commands/command_records.hpp"
#include "shell/app.hpp"

namespace app {

// {"key", "phase": "downloading" | "extracting", "done": bytes or frames, "total": bytes or null}
inline constexpr std::string_view kPoseFramesProgressEvent = "pose-frames-progress";

struct ExtractFramesArgs {
  std::string url;
  std::string key;  // letters, digits, "_" and "-"
};

// The ExtractedFrames object {"dir", "count"}. Blocks: runs on the blocking pool.
commands::CommandResult extract_video_frames(const shell::AppHandle& app, const ExtractFramesArgs& args);

}  // namespace app
