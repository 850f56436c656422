// Motion probes: three small gray frames 1/30 s apart at some sampled frames,
// made by short ffmpeg runs on a thread of their own beside the frame loop.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "video_inference/check_result.hpp"

namespace video_inference {

struct ProbePoint {
  std::uint64_t frame_index = 0;
  double time_ms = 0;
};

using ProbeMap = std::map<std::uint64_t, MotionProbe>;

// Runs every point on two worker threads; a point whose ffmpeg run cannot be
// made or gives fewer than three whole frames has no entry.
ProbeMap run_frame_workers(const std::vector<ProbePoint>& points, const std::string& ffmpeg, const std::string& video,
                           std::uint32_t width, std::uint32_t height);

// The side lengths of the probe frames: the longer side 96, neither below 8.
std::pair<std::uint32_t, std::uint32_t> probe_size(std::uint32_t width, std::uint32_t height);
std::vector<std::string> motion_probe_arguments(double time_ms, const std::string& video, std::uint32_t w,
                                                std::uint32_t h);

// The motion-probe thread. Dropped without a join, it runs on to its end and
// its result is discarded.
class MotionProbeThread {
 public:
  MotionProbeThread(MotionProbeThread&&) noexcept = default;
  ~MotionProbeThread();
  // Waits; a thread that ended by a fault gives an empty map.
  ProbeMap join();

 private:
  friend MotionProbeThread spawn_motion_probes(const std::string&, const std::string&, std::vector<ProbePoint>,
                                               std::uint32_t, std::uint32_t);
  MotionProbeThread() = default;
  std::thread thread_;
  std::shared_ptr<ProbeMap> result_;
};

MotionProbeThread spawn_motion_probes(const std::string& ffmpeg, const std::string& video,
                                      std::vector<ProbePoint> points, std::uint32_t width, std::uint32_t height);

}  // namespace video_inference
