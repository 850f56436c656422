// One video check, run on a blocking thread from the first ffmpeg run to the
// finished result: the metadata probe beside the model session's start, the
// sampling plan, then one decode of the video giving the sampled frames and
// the motion probes' frames together, read on a thread of its own while the
// frame loop runs detection, grids and progress under the session's lock.
#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "shell/unique_fd.hpp"
#include "video_inference/check_result.hpp"
#include "video_inference/motion_probes.hpp"

namespace video_inference {

// Receives each progress message as its JSON text; failures stay inside it.
using ProgressSink = std::function<void(const std::string& message)>;
using DetectFn = std::function<std::expected<FrameObjects, std::string>(DetectionSession&, std::vector<float>,
                                                                        std::uint32_t, float)>;

struct FrameCheckJob {
  std::string ffmpeg_path;
  std::string model_path;
  std::string video_path;  // ffmpeg's input text
  // The video opened and checked by the host; when set, every ffmpeg run gets
  // it as descriptor 3 and `video_path` names that (video_trim::fd_input).
  std::shared_ptr<const shell::UniqueFd> video_file;
  ProgressSink progress;
  double samples_per_second = 3.0;
  std::uint64_t max_frames = 120;
  std::uint32_t input_size = 384;
  float score_threshold = 0.45f;
  std::uint32_t motion_probes = 0;
  DetectFn detect;  // run_detection unless a test puts another in
  // A stop asked here ends the check with "video check cancelled"; its ffmpeg
  // and frame reader end with it.
  std::stop_token stop;
};

// The largest options accepted; larger ones are refused before any work, so a
// page cannot keep the host extracting or probing for hours.
inline constexpr std::uint32_t kMaxInputSize = 2048;
inline constexpr std::uint64_t kMaxFrames = 1000;
inline constexpr std::uint32_t kMaxMotionProbes = 120;
// How long the frame extraction may run.
inline constexpr std::chrono::milliseconds kExtractionTimeLimit = std::chrono::minutes(20);

std::expected<FrameValidationResult, std::string> run_frame_check(FrameCheckJob job);

struct SamplePlan {
  std::uint64_t frames = 2;  // N, at least 2
  double interval = 0;       // T = D / N seconds
  double rate = 0;           // 1 / T
};

SamplePlan plan_samples(double duration, double samples_per_second, std::uint64_t max_frames);
// The decode of the sampled frames alone.
std::vector<std::string> extraction_arguments(const std::string& video, const SamplePlan& plan, std::uint32_t S);
// The check's one decode: the sampled frames on standard output and, when
// there are probe points, the probes' frames (motion_probes.hpp) to the
// descriptor `probes_fd` ("pipe:N").
std::vector<std::string> check_arguments(const std::string& video, const SamplePlan& plan, std::uint32_t S,
                                         const std::vector<ProbePoint>& points, std::uint32_t probe_w,
                                         std::uint32_t probe_h, int probes_fd);
std::vector<ProbePoint> plan_probe_points(const SamplePlan& plan, std::uint32_t motion_probes);

// Fraction cut, saturating; NaN and negatives give 0.
std::uint64_t saturate_u64(double v);
// To the nearest integer, halves away from zero, saturating.
std::uint64_t round_u64(double v);

}  // namespace video_inference
