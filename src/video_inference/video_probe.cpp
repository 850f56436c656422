#include "video_inference/video_probe.hpp"

#include "video_trim/subprocess.hpp"

namespace video_inference {

namespace {
// The one-packet listing is a few lines; anything beyond is not read.
constexpr std::size_t kProbeOutputLimit = 1 << 20;
}  // namespace

std::vector<std::string> raw_frames_arguments(std::vector<std::string> head, const std::string& video,
                                              std::string filter, std::uint64_t frames) {
  head.insert(head.end(), {"-i", video, "-an", "-sn", "-dn", "-vf", std::move(filter), "-frames:v",
                           std::to_string(frames), "-f", "rawvideo", "-"});
  return head;
}

std::vector<std::string> probe_arguments(const std::string& video) {
  return {"-hide_banner", "-nostdin", "-loglevel", "info", "-i", video,      "-map", "0:V:0",
          "-frames:v",    "1",        "-c:v",      "copy", "-f", "framecrc", "-"};
}

std::expected<VideoProbe, std::string> probe_video(const std::string& ffmpeg, const std::string& video) {
  const auto args = probe_arguments(video);
  auto run = video_trim::run_capture(ffmpeg, args, kProbeOutputLimit);
  if (!run) return std::unexpected("ffmpeg metadata probe launch failed: " + run.error().message);
  if (!run->status.success()) {
    // A child ended by a signal has no exit code; its signal is named instead.
    const std::string status = run->status.signal != 0
                                   ? run->status.to_string()
                                   : describe_exit_code(static_cast<std::uint32_t>(run->status.code));
    return std::unexpected("ffmpeg metadata probe failed (" + status + ")");
  }
  auto duration = parse_probe_duration(run->stderr_bytes);
  if (!duration) return std::unexpected(duration.error());
  auto size = parse_probe_dimensions(run->stdout_bytes);
  if (!size) return std::unexpected(size.error());
  return VideoProbe{*duration, size->first, size->second};
}

}  // namespace video_inference
