/*
 * Checks the frames of a page's video away from the calling thread and answers through the
 * resolver. The settings and paths are gathered into a job before the task starts. The task then
 * opens the file under the path policy, puts the descriptor into the job, runs the check and turns
 * its outcome into a resolve or a reject.
 */
#include "app/bodies/video_check.hpp"

#include <exception>
#include <memory>
#include <utility>

#include "local_files/policy.hpp"
#include "shell/runtime.hpp"
#include "video_inference/model_path.hpp"
#include "video_trim/ffmpeg_locator.hpp"
#include "video_trim/input_guard.hpp"

namespace app {

using commands::CommandResult;

// The returned job is not ready to run: video_file is still unset, and the caller must fill it,
// since video_path names a descriptor and not the page's path. An unresolved resource folder is no
// error here; the model lookup then gets an empty optional.
video_inference::FrameCheckJob make_frame_check_job(const shell::AppHandle& app, const ValidateVideoFramesArgs& args) {
  std::optional<std::filesystem::path> resources;
  if (auto dir = app.path().resource_dir()) resources = *dir;
  video_inference::FrameCheckJob job;
  job.ffmpeg_path = video_trim::resolve_ffmpeg_path(app);
  job.model_path = video_inference::resolve_model_path(resources);
  // The page's file reaches ffmpeg only as the descriptor the host opened
  // after the path policy admitted it (validate_video_frames).
  job.video_path = video_trim::fd_input();
  // The channel is captured by value because the callback outlives args. Text that does not parse
  // within the host document limit is dropped without a report.
  job.progress = [channel = args.on_progress](const std::string& message) {
    // A page that went away drops the message; the check goes on.
    if (auto value = shell::parse_json_bounded(message, shell::json_limits::kHostDocument)) channel.send(*value);
  };
  job.samples_per_second = static_cast<double>(args.opts.samples_per_second);
  job.max_frames = args.opts.max_frames;
  job.input_size = args.opts.input_size;
  job.score_threshold = args.opts.score_threshold;
  job.motion_probes = args.opts.motion_probes;
  return job;
}

void validate_video_frames(const shell::AppHandle& app, ValidateVideoFramesArgs args, shell::Resolver reply) {
  auto job = make_frame_check_job(app, args);
  // The task may run after this function returns, so it owns what it uses and keeps no reference
  // to app.
  shell::TaskRuntime::instance().spawn_long([job = std::move(job), reply = std::move(reply),
                                             path = std::move(args.path),
                                             policy = local_files::Policy::for_app(app)]() mutable {
    try {
      auto file = local_files::open_input(path, policy);
      if (!file) return reply.reject(std::move(file.error()));
      job.video_file = std::make_shared<const shell::UniqueFd>(std::move(file->fd));
      auto result = video_inference::run_frame_check(std::move(job));
      if (result)
        reply.resolve(shell::JsonText{video_inference::result_document(*result)});
      else
        reply.reject(std::move(result.error()));
    } catch (const std::exception& e) {
      // Nothing may escape the task, or the page's call would stay unanswered.
      reply.reject("spawn_blocking join error: " + std::string(e.what()));
    } catch (...) {
      reply.reject(std::string("spawn_blocking join error: the check ended by an unknown fault"));
    }
  });
}

}  // namespace app
