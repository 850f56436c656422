// The whole video check of a 16 s two-pass clip, with the motion probes the
// page asks for, against the slower of its two big parts run alone: ffmpeg
// decoding and scaling the same samples, and ONNX Runtime detecting on the same
// frames (run one after the other, the slower one bounds a check that overlaps
// them). The aim is check / max(decode, inference) <= 1.10, pairs alternated.
// Uses the colour-tracking test model (build/test-models) and the suites' box clip.
//
//   build/bench_video_check [pairs=5]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "benchkit.hpp"
#include "host/support/clips.hpp"
#include "video_inference/frame_check.hpp"
#include "video_inference/video_probe.hpp"
#include "video_trim/subprocess.hpp"

namespace {

using namespace video_inference;
using Clock = std::chrono::steady_clock;

std::filesystem::path build_dir() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

// Made once per run under a name of this process, removed at exit.
struct BenchClip {
  std::string path;
  ~BenchClip() {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
};

const std::string& clip() {
  static const BenchClip made{[] {
    auto p =
        (std::filesystem::temp_directory_path() / ("velmora-bench-two-pass-" + std::to_string(::getpid()) + ".mp4"))
            .string();
    // 16 s of 720p: the red box crosses, leaves the frame, and comes back.
    const test_clips::BoxClip plan{
        .seconds = 16, .width = 1280, .height = 720, .fps = 30, .scale = 4, .box_y = 300, .keyframe_every = 0};
    if (!test_clips::make_box_clip(p, plan).empty()) std::abort();
    return p;
  }()};
  return made.path;
}

FrameCheckJob job() {
  FrameCheckJob j;
  j.ffmpeg_path = "ffmpeg";
  j.model_path = (build_dir() / "test-models" / "colour-tracker.onnx").string();
  j.video_path = clip();
  j.motion_probes = 24;  // what the page's check sends (web/src/lib/video-check/validate.ts)
  return j;              // otherwise the page's defaults: 3 a second, at most 120, 384 x 384
}

// ffmpeg alone: the check's extraction command, every frame read and dropped.
std::vector<std::vector<std::uint8_t>> decode_alone(const SamplePlan& plan, std::uint32_t S) {
  const auto args = extraction_arguments(clip(), plan, S);
  auto child = video_trim::Subprocess::spawn("ffmpeg", args);
  if (!child) benchkit::fail("decode alone", "ffmpeg did not start");
  std::vector<std::vector<std::uint8_t>> frames;
  for (;;) {
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(S) * S * 3);
    auto n = child->read_exact(frame);
    if (!n || *n < frame.size()) break;
    frames.push_back(std::move(frame));
  }
  (void)child->finish();
  return frames;
}

// ONNX Runtime alone: the same preprocessing and detection on frames in memory.
void inference_alone(const std::vector<std::vector<std::uint8_t>>& frames, std::uint32_t S) {
  auto guard = acquire_detection_session(job().model_path);
  if (!guard) benchkit::fail("inference alone", guard.error());
  for (const auto& f : frames) {
    auto values = preprocess_frame(f, S);
    auto found = run_detection(guard->session(), std::move(*values), S, 0.45f);
    if (!found) benchkit::fail("inference alone", found.error());
  }
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::atoi(argv[1]) : 5;
  const auto probe = probe_video("ffmpeg", clip());
  if (!probe) benchkit::fail("probe", probe.error());
  const FrameCheckJob base = job();
  const auto plan = plan_samples(probe->duration, base.samples_per_second, base.max_frames);
  // The first check loads the model; it is not part of any measurement.
  if (auto warm = run_frame_check(job()); !warm) benchkit::fail("first check", warm.error());
  std::vector<double> decodes, inferences;
  const auto results = benchkit::alternate(
      pairs,
      [&]() -> benchkit::Run {
        const auto t = Clock::now();
        auto r = run_frame_check(job());
        if (!r) return std::unexpected(r.error());
        if (r->frames.empty()) return std::unexpected("the check answered no frames");
        return seconds_since(t);
      },
      [&]() -> benchkit::Run {
        auto t = Clock::now();
        auto decoded = decode_alone(plan, base.input_size);
        decodes.push_back(seconds_since(t));
        if (decoded.size() != plan.frames)
          return std::unexpected(std::to_string(decoded.size()) + " frames decoded of " + std::to_string(plan.frames));
        t = Clock::now();
        inference_alone(decoded, base.input_size);
        inferences.push_back(seconds_since(t));
        return std::max(decodes.back(), inferences.back());
      });
  std::printf("samples %llu, motion probes %u; median decode alone %.3f s, inference alone %.3f s\n",
              static_cast<unsigned long long>(plan.frames), base.motion_probes, benchkit::stats(decodes).median,
              benchkit::stats(inferences).median);
  benchkit::report("video check vs slower of decode / inference", benchkit::ratios(results), {.limit = 1.10});
  return 0;
}
