/*
 * Two video commands that build the tool environment from the app, call the matching video_trim
 * function and pass its text or error on as the command's result.
 */
#include "app/bodies/video_edit.hpp"

namespace app {

using commands::CommandResult;

namespace {

// Success text becomes a JSON string value; it is not parsed.
CommandResult as_result(std::expected<std::string, std::string> out) {
  if (!out) return std::unexpected(std::move(out.error()));
  return shell::Json(std::move(*out));
}

}  // namespace

CommandResult trim_video(const shell::AppHandle& app, const TrimArgs& args) {
  return as_result(video_trim::trim_video(video_trim::VideoToolEnv::for_app(app), args));
}

CommandResult transcode_video_for_compatibility(const shell::AppHandle& app, const TranscodeArgs& args) {
  return as_result(video_trim::transcode_video_for_compatibility(video_trim::VideoToolEnv::for_app(app), args));
}

}  // namespace app
