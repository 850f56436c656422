#include "video_inference/motion_probes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>

#include "shell/base64.hpp"
#include "shell/panic.hpp"
#include "video_inference/video_probe.hpp"
#include "video_trim/subprocess.hpp"

namespace video_inference {

namespace {

// A probe's ffmpeg prints nothing in normal runs ("-v quiet").
constexpr std::size_t kProbeErrorKeep = 64 * 1024;

std::uint32_t side(double v) {
  const double r = std::round(v);
  const double clamped = std::isnan(r) ? 0 : std::min(std::max(r, 0.0), 4294967295.0);
  return std::max<std::uint32_t>(8, static_cast<std::uint32_t>(clamped));
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> probe_size(std::uint32_t width, std::uint32_t height) {
  const double longer = std::max(width, height) == 0 ? 1.0 : static_cast<double>(std::max(width, height));
  return {side(width * 96.0 / longer), side(height * 96.0 / longer)};
}

std::vector<std::string> motion_probe_arguments(double time_ms, const std::string& video, std::uint32_t w,
                                                std::uint32_t h) {
  return raw_frames_arguments({"-v", "quiet", "-nostdin", "-ss", fmt::format("{:.3f}", time_ms / 1000)}, video,
                              fmt::format("fps=30,scale={}:{}:flags=area,format=gray", w, h), 3);
}

ProbeMap run_frame_workers(const std::vector<ProbePoint>& points, const std::string& ffmpeg, const std::string& video,
                           std::uint32_t width, std::uint32_t height, video_trim::SpawnOptions options) {
  options.stderr_keep = kProbeErrorKeep;
  options.time_limit = std::min(options.time_limit, kMotionProbeTimeLimit);
  ProbeMap map;
  std::mutex map_mutex;
  std::atomic<std::size_t> next{0};
  const auto [tw, th] = probe_size(width, height);
  const std::size_t wanted = std::size_t{3} * tw * th;
  auto worker = [&] {
    for (;;) {
      const std::size_t i = next.fetch_add(1);
      if (i >= points.size() || (options.group && options.group->stopped())) return;
      const ProbePoint& point = points[i];
      const auto args = motion_probe_arguments(point.time_ms, video, tw, th);
      // The exit code is not looked at: three whole frames are what counts.
      auto run = video_trim::run_capture(ffmpeg, args, wanted, options);
      if (!run || run->stdout_bytes.size() < wanted) continue;
      MotionProbe probe{tw,
                        th,
                        {point.time_ms, point.time_ms + 33.333333333333336, point.time_ms + 66.66666666666667},
                        shell::base64_encode(std::string_view(run->stdout_bytes).substr(0, wanted))};
      std::lock_guard lock(map_mutex);
      map.insert_or_assign(point.frame_index, std::move(probe));
    }
  };
  std::exception_ptr fault;
  std::mutex fault_mutex;
  auto guarded = [&] {
    shell::begin_host_thread("probe-frames");
    try {
      worker();
    } catch (...) {
      std::lock_guard lock(fault_mutex);
      fault = std::current_exception();
    }
  };
  { std::jthread a(guarded), b(guarded); }
  if (fault) std::rethrow_exception(fault);
  return map;
}

MotionProbeThread::~MotionProbeThread() {
  if (!thread_.joinable()) return;
  if (group_) group_->stop();
  thread_.join();
}

ProbeMap MotionProbeThread::join() {
  if (thread_.joinable()) thread_.join();
  return result_ ? std::move(*result_) : ProbeMap{};
}

MotionProbeThread spawn_motion_probes(const std::string& ffmpeg, const std::string& video,
                                      std::vector<ProbePoint> points, std::uint32_t width, std::uint32_t height,
                                      video_trim::SpawnOptions options) {
  MotionProbeThread handle;
  handle.result_ = std::make_shared<ProbeMap>();
  if (!options.group) options.group = std::make_shared<video_trim::ChildGroup>();
  handle.group_ = options.group;
  handle.thread_ = std::thread([result = handle.result_, ffmpeg, video, points = std::move(points), width, height,
                                options = std::move(options)] {
    shell::begin_host_thread("motion-probes");
    try {
      *result = run_frame_workers(points, ffmpeg, video, width, height, options);
    } catch (...) {
      result->clear();  // a fault in the probes only costs the probes
    }
  });
  return handle;
}

}  // namespace video_inference
