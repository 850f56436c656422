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
#include "video_trim/subprocess.hpp"

namespace video_inference {

struct ProbePoint {
  std::uint64_t frame_index = 0;
  double time_ms = 0;
};

using ProbeMap = std::map<std::uint64_t, MotionProbe>;

// How long one probe's ffmpeg may run.
inline constexpr std::chrono::milliseconds kMotionProbeTimeLimit = std::chrono::seconds(30);

// Runs every point on two worker threads; a point whose ffmpeg run cannot be
// made or gives fewer than three whole frames has no entry. `options` are
// those of every run (a passed descriptor, a group that stops them all).
ProbeMap run_frame_workers(const std::vector<ProbePoint>& points, const std::string& ffmpeg, const std::string& video,
                           std::uint32_t width, std::uint32_t height, video_trim::SpawnOptions options = {});

// The side lengths of the probe frames: the longer side 96, neither below 8.
std::pair<std::uint32_t, std::uint32_t> probe_size(std::uint32_t width, std::uint32_t height);
std::vector<std::string> motion_probe_arguments(double time_ms, const std::string& video, std::uint32_t w,
                                                std::uint32_t h);

// The motion-probe thread. Dropped without a join (the check failed), its
// running probes are killed, no further one starts, and the thread is waited
// for: nothing of the check outlives the command.
class MotionProbeThread {
 public:
  MotionProbeThread(MotionProbeThread&&) noexcept = default;
  ~MotionProbeThread();
  // Waits; a thread that ended by a fault gives an empty map.
  ProbeMap join();

 private:
  friend MotionProbeThread spawn_motion_probes(const std::string&, const std::string&, std::vector<ProbePoint>,
                                               std::uint32_t, std::uint32_t, video_trim::SpawnOptions);
  MotionProbeThread() = default;
  std::thread thread_;
  std::shared_ptr<ProbeMap> result_;
  std::shared_ptr<video_trim::ChildGroup> group_;
};

MotionProbeThread spawn_motion_probes(const std::string& ffmpeg, const std::string& video,
                                      std::vector<ProbePoint> points, std::uint32_t width, std::uint32_t height,
                                      video_trim::SpawnOptions options = {});

}  // namespace video_inference
