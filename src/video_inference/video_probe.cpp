/*
 * Builds ffmpeg argument lists and runs the metadata probe as a child process. Starting launches
 * it; finishing drains its standard output, waits for its end and then parses: the duration from
 * standard error, the stored size from standard output, the shown size from both. Failures come
 * back as error texts, and the first one met decides: time limit, exit status, duration, then
 * dimensions.
 */
#include "video_inference/video_probe.hpp"

#include <algorithm>

#include "video_trim/input_guard.hpp"
#include "video_trim/subprocess.hpp"

namespace video_inference {

namespace {
// The one-packet listing is a few lines; anything beyond is not read.
constexpr std::size_t kProbeOutputLimit = 1 << 20;
}  // namespace

std::vector<std::string> raw_frames_arguments(std::vector<std::string> head, const std::string& video,
                                              std::string filter, std::uint64_t frames) {
  auto input = video_trim::video_input(video);
  // ffmpeg applies options to the next file named, so seeking in the head must come before the
  // input and the filter after it.
  head.insert(head.end(), input.begin(), input.end());
  head.insert(head.end(), {"-an", "-sn", "-dn", "-vf", std::move(filter), "-frames:v", std::to_string(frames), "-f",
                           "rawvideo", "-"});
  return head;
}

std::vector<std::string> probe_arguments(const std::string& video) {
  // The input summary with the duration is printed at level info; a quieter level would drop it.
  std::vector<std::string> args = {"-hide_banner", "-nostdin", "-loglevel", "info"};
  auto input = video_trim::video_input(video);
  args.insert(args.end(), input.begin(), input.end());
  // The capital V leaves out attached pictures such as cover art. Copying passes the packet
  // through without decoding it.
  args.insert(args.end(), {"-map", "0:V:0", "-frames:v", "1", "-c:v", "copy", "-f", "framecrc", "-"});
  return args;
}

std::expected<video_trim::Subprocess, std::string> start_video_probe(const std::string& ffmpeg,
                                                                     const std::string& video,
                                                                     video_trim::SpawnOptions options) {
  const auto args = probe_arguments(video);
  // A shorter limit from the caller stands; a longer one is cut down.
  options.time_limit = std::min(options.time_limit, kProbeTimeLimit);
  auto child = video_trim::Subprocess::spawn(ffmpeg, args, options);
  if (!child) return std::unexpected("ffmpeg metadata probe launch failed: " + child.error().message);
  return std::move(*child);
}

std::expected<VideoProbe, std::string> finish_video_probe(video_trim::Subprocess child) {
  std::string output;
  std::uint8_t chunk[16384];
  for (;;) {
    auto n = child.read_some(chunk);
    // A read error ends the loop just as the end of output does; the run's outcome is judged from
    // finish below.
    if (!n || *n == 0) break;
    // Appends no more than the room left: with 1048000 bytes held, 576 more fit. At the limit
    // nothing is added but reading goes on, so the child is not stuck on a full pipe.
    output.append(reinterpret_cast<const char*>(chunk),
                  std::min(*n, kProbeOutputLimit - std::min(kProbeOutputLimit, output.size())));
  }
  auto run = child.finish();
  if (!run) return std::unexpected("ffmpeg metadata probe launch failed: " + run.error());
  // Asked before the exit status, so that a run out of time is reported as that and not by how the
  // child ended.
  if (run->timed_out) return std::unexpected(std::string("ffmpeg metadata probe failed (it ran out of time)"));
  if (!run->status.success()) {
    // A child ended by a signal has no exit code; its signal is named instead.
    const std::string status = run->status.signal != 0
                                   ? run->status.to_string()
                                   : describe_exit_code(static_cast<std::uint32_t>(run->status.code));
    return std::unexpected("ffmpeg metadata probe failed (" + status + ")");
  }
  auto duration = parse_probe_duration(run->stderr_bytes);
  if (!duration) return std::unexpected(duration.error());
  auto size = parse_probe_dimensions(output);
  if (!size) return std::unexpected(size.error());
  const auto shown = displayed_size(*size, output, run->stderr_bytes);
  return VideoProbe{*duration, shown.first, shown.second};
}

std::expected<VideoProbe, std::string> probe_video(const std::string& ffmpeg, const std::string& video,
                                                   video_trim::SpawnOptions options) {
  auto child = start_video_probe(ffmpeg, video, std::move(options));
  if (!child) return std::unexpected(child.error());
  return finish_video_probe(std::move(*child));
}

}  // namespace video_inference
