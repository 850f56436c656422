/*
 * Carries one video from its options to the finished result. The limits are checked first; then
 * the probed duration is turned into a sampling plan, and the plan into ffmpeg arguments, probe
 * points and the byte sizes the reader expects. These must agree with each other, since raw output
 * has no markers between pictures. The frame loop turns each picture into a record, and once the
 * child has ended, the motion data from its second output is joined to the records by frame index.
 * Failures come back as texts, and the first one ends the check.
 */
#include "video_inference/frame_check.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>

#include "video_inference/extraction_child.hpp"
#include "video_inference/video_probe.hpp"
#include "video_trim/input_guard.hpp"

namespace video_inference {

std::uint64_t saturate_u64(double v) {
  if (std::isnan(v) || v <= 0) return 0;
  // The bound is 2^64, which a double holds exactly, while the largest 64-bit integer would be
  // rounded. Converting a double outside the target's range is undefined, so both checks come
  // before the cast.
  if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

std::uint64_t round_u64(double v) { return saturate_u64(std::round(v)); }

// At 3 samples a second and a limit of 120, 10 s give 30 frames 0.333 s apart, and 100 s give 300,
// cut to 120, 0.833 s apart at a rate of 1.2. Half a second gives 1, raised to 2. The lower bound
// is applied last, so a limit of 0 or 1 also gives 2 frames.
SamplePlan plan_samples(double duration, double samples_per_second, std::uint64_t max_frames) {
  SamplePlan plan;
  const std::uint64_t m = saturate_u64(std::floor(samples_per_second * duration));
  plan.frames = std::max<std::uint64_t>(2, std::min(m, max_frames));
  plan.interval = duration / static_cast<double>(plan.frames);
  plan.rate = 1.0 / plan.interval;
  return plan;
}

namespace {
// The sampled frames: N a video, square, as the model takes them.
std::string model_filter(const SamplePlan& plan, std::uint32_t S) {
  // A chain without labels, so that check_arguments can put its own around it; rgb24 gives the
  // three bytes a pixel that the picture size in run_frame_check counts on.
  return fmt::format("fps={:.6f},scale={}:{}:flags=bilinear,format=rgb24", plan.rate, S, S);
}
}  // namespace

std::vector<std::string> extraction_arguments(const std::string& video, const SamplePlan& plan, std::uint32_t S) {
  return raw_frames_arguments({"-hide_banner", "-nostdin", "-nostats", "-loglevel", "error"}, video,
                              model_filter(plan, S), plan.frames);
}

std::vector<std::string> check_arguments(const std::string& video, const SamplePlan& plan, std::uint32_t S,
                                         const std::vector<ProbePoint>& points, std::uint32_t probe_w,
                                         std::uint32_t probe_h, int probes_fd) {
  if (points.empty()) return extraction_arguments(video, plan, S);
  std::vector<std::string> args = {"-hide_banner", "-nostdin", "-nostats", "-loglevel", "error"};
  auto input = video_trim::video_input(video);
  args.insert(args.end(), input.begin(), input.end());
  // The stream the metadata probe measured, split once per consumer.
  std::string graph = fmt::format("[0:V:0]split={}[m]", points.size() + 1);
  // Two points give "[0:V:0]split=3[m][p0][p1]": one copy for the model, one for each probe.
  for (std::size_t i = 0; i < points.size(); ++i) graph += fmt::format("[p{}]", i);
  graph += fmt::format(";[m]{}[model];", model_filter(plan, S));
  // This text has to use up the [pN] copies and name its result [probes], the label mapped below.
  graph += motion_probe_filters(points, probe_w, probe_h);
  // One thread for the graph: with a branch per probe, a slice-thread pool
  // woken for every small filter call waits far more than it computes.
  args.insert(args.end(), {"-filter_complex_threads", "1", "-filter_complex", graph, "-map", "[model]", "-frames:v",
                           std::to_string(plan.frames), "-f", "rawvideo", "-", "-map", "[probes]", "-fps_mode",
                           "passthrough", "-f", "rawvideo", fmt::format("pipe:{}", probes_fd)});
  return args;
}

// Takes each step-th sampled frame, starting with frame 0. The division is cut, so more points
// than asked for can result: 120 frames and 50 probes give step 2 and 60 points. With more probes
// than frames the step is 1 and each frame gets a point.
std::vector<ProbePoint> plan_probe_points(const SamplePlan& plan, std::uint32_t motion_probes) {
  std::vector<ProbePoint> points;
  if (motion_probes == 0) return points;
  const std::uint64_t step = std::max<std::uint64_t>(1, plan.frames / motion_probes);
  // The time is computed with the same formula as a record's time_ms, so a point and its frame
  // agree to the millisecond.
  for (std::uint64_t j = 0; j < plan.frames; j += step)
    points.push_back({j, static_cast<double>(round_u64(static_cast<double>(j) * plan.interval * 1000))});
  return points;
}

std::expected<FrameValidationResult, std::string> run_frame_check(FrameCheckJob job) {
  const std::uint32_t S = job.input_size;
  // A side of 0 would read empty pictures forever under the session lock, and a
  // huge one cannot be allocated: both are refused before anything runs.
  if (S == 0 || S > kMaxInputSize)
    return std::unexpected(fmt::format("invalid input size {}: expected 1 to {}", S, kMaxInputSize));

  if (job.max_frames > kMaxFrames)
    return std::unexpected(fmt::format("invalid maxFrames {}: expected at most {}", job.max_frames, kMaxFrames));
  if (job.motion_probes > kMaxMotionProbes)
    return std::unexpected(
        fmt::format("invalid motionProbes {}: expected at most {}", job.motion_probes, kMaxMotionProbes));

  // Every child of this check reads the checked file and ends with the check.
  video_trim::SpawnOptions runs;
  if (job.video_file) runs.pass_fds = {job.video_file->get()};
  runs.group = std::make_shared<video_trim::ChildGroup>();
  // The probe runs while the model session is made; its failure comes first.
  auto probe_child = start_video_probe(job.ffmpeg_path, job.video_path, runs);
  if (!probe_child) return std::unexpected(probe_child.error());
  // Waits here while another check holds the session, and then keeps it through the whole frame
  // loop. The child is declared later and so destroyed earlier: an early return from the loop
  // stops ffmpeg before the session is given back.
  auto guard = acquire_detection_session(job.model_path);
  auto probe = finish_video_probe(std::move(*probe_child));
  if (!probe) return std::unexpected(probe.error());
  if (!guard) return std::unexpected(guard.error());
  const SamplePlan plan = plan_samples(probe->duration, job.samples_per_second, job.max_frames);
  const std::uint64_t N = plan.frames;

  std::vector<FrameDetections> frames;
  try {
    // Thrown only to reach the handler below, which gives this case and a failed allocation the
    // same text.
    if (N > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("beyond the frame index range");
    frames.reserve(N);
  } catch (const std::exception&) {
    return std::unexpected(fmt::format("cannot reserve {} frame records", N));
  }

  const auto points = plan_probe_points(plan, job.motion_probes);
  const auto [probe_w, probe_h] = probe_size(probe->width, probe->height);
  video_trim::SpawnOptions extraction = runs;
  extraction.time_limit = kExtractionTimeLimit;
  // For a size of 384 a picture is 384 * 384 * 3 = 442368 bytes. Without probe points the last
  // value is 0, and the child gets no second pipe.
  const ExtractionShape shape{static_cast<std::size_t>(S) * S * 3, N,
                              points.empty() ? 0 : motion_probe_output_size(points.size(), probe_w, probe_h)};
  // The second output takes the descriptor after the passed ones, so this must be computed from
  // the same list that is given to start: with the video as descriptor 3, the probes go to 4.
  const int probes_fd = static_cast<int>(video_trim::kFirstPassedFd + extraction.pass_fds.size());
  auto child = ExtractionChild::start(job.ffmpeg_path,
                                      check_arguments(job.video_path, plan, S, points, probe_w, probe_h, probes_fd),
                                      shape, extraction);
  if (!child) return std::unexpected(child.error());

  std::vector<std::uint8_t> frame;
  const auto total = static_cast<std::uint32_t>(N);
  const auto send = [&](std::uint32_t current, std::uint32_t of) {
    if (job.progress) job.progress(progress_text(current, of));
  };
  for (std::uint64_t i = 0; i < N; ++i) {
    auto read = child->read_frame(frame, job.stop);
    if (!read) return std::unexpected(read.error());
    // Fewer pictures than planned are no failure by themselves; finish_extraction judges the
    // child's exit.
    if (*read == FrameRead::End) break;
    FrameDetections record;
    record.frame_index = static_cast<std::uint32_t>(i);
    record.time_ms = round_u64(static_cast<double>(i) * plan.interval * 1000);
    // The measured time covers preprocessing and detection, but neither the wait for the picture
    // nor the appearance grid.
    const auto started = std::chrono::steady_clock::now();
    auto values = preprocess_frame(frame, S);
    if (!values) return std::unexpected(values.error());
    auto found = job.detect ? job.detect(guard->session(), std::move(*values), S, job.score_threshold)
                            : run_detection(guard->session(), std::move(*values), S, job.score_threshold);
    if (!found) return std::unexpected(found.error());
    record.inference_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    // Must come before the two moves below, which empty the lists it reads.
    record.appearance = build_appearance_grid(frame, S, found->horses, found->persons);
    record.horses = std::move(found->horses);
    record.persons = std::move(found->persons);
    frames.push_back(std::move(record));
    send(static_cast<std::uint32_t>(i + 1), total);
  }
  // Catches a stop asked during the last frame's detection, when no further read_frame would
  // notice it.
  if (job.stop.stop_requested()) return std::unexpected(std::string("video check cancelled"));

  const std::uint64_t k = frames.size();
  auto probe_output = finish_extraction(std::move(*child), k, N);
  if (!probe_output) return std::unexpected(probe_output.error());
  // Closes the progress when the video ended early: after 28 of 30 comes 28 of 28. With no frame
  // at all it is 0 of 1, so the total is never 0.
  if (k < N) send(static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(std::max<std::uint64_t>(k, 1)));

  ProbeMap probe_map = parse_motion_probes(*probe_output, points, probe_w, probe_h);
  for (auto& record : frames) {
    auto it = probe_map.find(record.frame_index);
    // A frame without a probe keeps its motion as it was constructed.
    if (it == probe_map.end()) continue;
    record.motion = std::move(it->second);
    probe_map.erase(it);
  }

  FrameValidationResult result;
  result.duration_ms = round_u64(probe->duration * 1000);
  result.video_width = probe->width;
  result.video_height = probe->height;
  result.frames = std::move(frames);
  // The guard is moved into a scope of its own, whose end gives the session back before the
  // return.
  frame = {};
  { auto release = std::move(*guard); }
  return result;
}

}  // namespace video_inference
