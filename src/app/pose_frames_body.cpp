// The frame extraction command: the pose-frames cache under the app data
// folder, with progress for the points editor as the event "pose-frames-progress".
#include <chrono>
#include <memory>
#include <utility>

#include "app/bodies/pose_frames.hpp"
#include "pose_frames/frame_cache.hpp"
#include "shell/text.hpp"
#include "video_trim/ffmpeg_locator.hpp"
#include "video_trim/subprocess.hpp"

namespace app {

using commands::CommandResult;

namespace {

// A download reports every few kilobytes; the page needs a few updates a second.
constexpr auto kProgressEvery = std::chrono::milliseconds(150);

}  // namespace

CommandResult extract_video_frames(const shell::AppHandle& app, const ExtractFramesArgs& args) {
  pose_frames::FramesEnv env;
  env.app_data_dir = [app] { return app.path().app_data_dir(); };
  env.find_ffmpeg = [app] { return video_trim::resolve_ffmpeg_path(app); };
  env.video_origins = app.context().video_origins;
  auto last = std::make_shared<std::pair<std::string, std::chrono::steady_clock::time_point>>();
  env.on_progress = [app, last](const pose_frames::FramesProgress& p) {
    auto now = std::chrono::steady_clock::now();
    if (last->first == p.phase && now - last->second < kProgressEvery) return;
    *last = {p.phase, now};
    shell::Json payload = {{"key", p.key}, {"phase", p.phase}, {"done", p.done}};
    payload["total"] = p.total ? shell::Json(*p.total) : shell::Json(nullptr);
    app.emit(std::string(kPoseFramesProgressEvent), payload);
  };
  auto frames = pose_frames::extract_video_frames(env, args.url, args.key);
  if (!frames) return std::unexpected(std::move(frames.error()));
  shell::Json out = shell::Json::object();
  out["dir"] = shell::valid_utf8(frames->dir.string());
  out["count"] = frames->count;
  return out;
}

}  // namespace app
