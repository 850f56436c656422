/*
 * Re-encodes one video into a partial file, which replaces the output only after ffmpeg succeeds.
 * The texts are checked first, then the input is opened and the output checked under the same
 * policy, and both are compared again as files. Only then is ffmpeg looked up and its argument
 * list built in the order input options, input, output options, output file. Failures come back as
 * error text.
 */
#include "video_trim/transcode.hpp"

#include <vector>

#include "video_trim/ffmpeg_runner.hpp"
#include "video_trim/input_guard.hpp"

namespace video_trim {

std::expected<std::string, std::string> transcode_video_for_compatibility(const VideoToolEnv& env,
                                                                          const TranscodeArgs& a) {
  constexpr const char* kSameFile = "Compatibility output must differ from the input";
  if (a.input_path.empty() || a.output_path.empty()) return std::unexpected("Input and output paths are required");
  if (a.input_path == a.output_path) return std::unexpected(kSameFile);
  // The opened input must outlive the ffmpeg run, because its descriptor is what the child is
  // given below.
  auto input = local_files::open_input(a.input_path, env.paths);
  if (!input) return std::unexpected(input.error());
  auto output = local_files::check_output(a.output_path, env.paths);
  if (!output) return std::unexpected(output.error());
  // Two texts may still name one file ("/a/./v.mp4", a link, a hard link).
  if (local_files::same_file(*input, *output)) return std::unexpected(kSameFile);
  const std::string ffmpeg = env.find_ffmpeg();

  auto partial = partial_output_path(*output, unique_stamp());
  // Generating missing timestamps is an input option, so it has to come before the input
  // arguments.
  std::vector<std::string> args = {"-hide_banner", "-loglevel", "warning", "-fflags", "+genpts"};
  auto guarded = video_input();
  args.insert(args.end(), guarded.begin(), guarded.end());
  // The filter rounds each side down to an even number, since yuv420p halves the chroma in both
  // directions: 1919x1079 becomes 1918x1078.
  args.insert(args.end(), {"-map",
                           "0:v:0",
                           "-c:v",
                           "libx264",
                           "-preset",
                           "veryfast",
                           "-crf",
                           "20",
                           "-vf",
                           "scale=trunc(iw/2)*2:trunc(ih/2)*2:in_range=auto:out_range=tv,format=yuv420p",
                           "-fps_mode",
                           "cfr",
                           "-avoid_negative_ts",
                           "make_zero",
                           "-movflags",
                           "+faststart",
                           "-map_metadata",
                           "-1",
                           "-an",
                           "-sn",
                           "-dn",
                           "-y",
                           file_url(partial)});
  SpawnOptions options;
  options.time_limit = kTranscodeTimeLimit;
  options.pass_fds = {input->fd.get()};
  auto done = run_ffmpeg_into_place(ffmpeg, args, partial, *output, options);
  if (!done) return std::unexpected(done.error());
  return a.output_path;
}

}  // namespace video_trim
