// The whole video check of a 16 s two-pass clip against its two big parts run
// alone: ffmpeg decoding and scaling the same samples, and ONNX Runtime
// detecting on the same frames. The aim is check / (decode + inference) <= 1.15.
// Uses the colour-tracking test model (build/test-models) and the suites' box clip.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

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
  return j;  // the page's defaults: 3 a second, at most 120, 384 x 384
}

// ffmpeg alone: the check's extraction command, every frame read and dropped.
std::vector<std::vector<std::uint8_t>> decode_alone(const SamplePlan& plan, std::uint32_t S) {
  const auto args = extraction_arguments(clip(), plan, S);
  auto child = video_trim::Subprocess::spawn("ffmpeg", args);
  if (!child) std::abort();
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
  if (!guard) std::abort();
  for (const auto& f : frames) {
    auto values = preprocess_frame(f, S);
    auto found = run_detection(guard->session(), std::move(*values), S, 0.45f);
    benchmark::DoNotOptimize(found);
  }
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void BM_CheckVersusDecodePlusInference(benchmark::State& state) {
  const auto probe = probe_video("ffmpeg", clip());
  if (!probe) std::abort();
  const FrameCheckJob base = job();
  const auto plan = plan_samples(probe->duration, base.samples_per_second, base.max_frames);
  // The first check loads the model; it is not part of any measurement.
  if (!run_frame_check(job())) std::abort();
  double check = 0, decode = 0, inference = 0;
  std::size_t frames = 0;
  for (auto _ : state) {
    auto t = Clock::now();
    auto r = run_frame_check(job());
    check += seconds_since(t);
    if (!r) std::abort();
    frames = r->frames.size();
    t = Clock::now();
    auto decoded = decode_alone(plan, base.input_size);
    decode += seconds_since(t);
    t = Clock::now();
    inference_alone(decoded, base.input_size);
    inference += seconds_since(t);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["check_s"] = check / n;
  state.counters["decode_s"] = decode / n;
  state.counters["inference_s"] = inference / n;
  state.counters["ratio"] = check / (decode + inference);
}
BENCHMARK(BM_CheckVersusDecodePlusInference)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
