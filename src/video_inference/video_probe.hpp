// The duration and picture size of a video, read from one short ffmpeg run:
// the "Duration: " line of its input summary and the "#dimensions 0:" header of
// a one-packet framecrc listing. The size is the picture as shown: widened by
// its sample aspect ratio ("#sar 0:") and turned by its display rotation, as the
// decoded frames the check reads are.
#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "video_trim/subprocess.hpp"

namespace video_inference {

struct VideoProbe {
  double duration = 0;  // seconds, finite and above 0
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// How long the probe may run.
inline constexpr std::chrono::milliseconds kProbeTimeLimit = std::chrono::seconds(60);

// Runs ffmpeg over the video and waits for it (at most kProbeTimeLimit).
std::expected<VideoProbe, std::string> probe_video(const std::string& ffmpeg, const std::string& video,
                                                   video_trim::SpawnOptions options = {});

// The same in two steps, so other work goes on while the probe runs: the
// start fails only with "ffmpeg metadata probe launch failed: {}".
std::expected<video_trim::Subprocess, std::string> start_video_probe(const std::string& ffmpeg,
                                                                     const std::string& video,
                                                                     video_trim::SpawnOptions options = {});
std::expected<VideoProbe, std::string> finish_video_probe(video_trim::Subprocess child);

// The arguments of the probe run, after the program. Every run over the video
// goes through the input guard (video_trim/input_guard.hpp).
std::vector<std::string> probe_arguments(const std::string& video);

// The arguments of a run that writes only the video's pictures to standard
// output as raw frames: `head` (logging, seeking), then the input, the picture
// filter and how many frames.
std::vector<std::string> raw_frames_arguments(std::vector<std::string> head, const std::string& video,
                                              std::string filter, std::uint64_t frames);

// The parts of the probe that read ffmpeg's texts (bytes as ffmpeg wrote them).
std::expected<double, std::string> parse_probe_duration(std::string_view error_output);
std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> parse_probe_dimensions(std::string_view output);
// The stored size as shown: the width scaled by "#sar 0: N/D" of the listing
// (none, 0/… or 1/1: unchanged), then width and height swapped when the input
// summary names a display rotation of a quarter or three quarters of a turn.
std::pair<std::uint32_t, std::uint32_t> displayed_size(std::pair<std::uint32_t, std::uint32_t> stored,
                                                       std::string_view output, std::string_view error_output);
// "exit code: 1", or "exit code: 0xc0000005" when bit 31 is set.
std::string describe_exit_code(std::uint32_t code);
// Splits at line feeds, drops a carriage return before one and a final empty line.
std::vector<std::string> split_lines(std::string_view text);

}  // namespace video_inference
