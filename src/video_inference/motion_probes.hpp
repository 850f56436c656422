// Motion probes: three small gray frames 1/30 s apart at some sampled frames,
// cut from the check's own decode. Each probe is one branch of the check's
// filter graph: the video shifted to start at the probe's time (what a seek
// there gives), 30 frames a second, three frames, scaled down. A branch that
// reaches the video's end early is padded with see-through frames, so every
// probe takes the same room in the output and a short one is told apart.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "video_inference/check_result.hpp"

namespace video_inference {

struct ProbePoint {
  std::uint64_t frame_index = 0;
  double time_ms = 0;
};

using ProbeMap = std::map<std::uint64_t, MotionProbe>;

// The side lengths of the probe frames: the longer side 96, neither below 8.
std::pair<std::uint32_t, std::uint32_t> probe_size(std::uint32_t width, std::uint32_t height);

// The filter chains of the probes, one per point, reading the split outputs
// "[p0]", "[p1]", … and joined into "[probes]": gray with an opacity plane.
std::string motion_probe_filters(const std::vector<ProbePoint>& points, std::uint32_t w, std::uint32_t h);
// The bytes of the "[probes]" output for `count` points.
std::size_t motion_probe_output_size(std::size_t count, std::uint32_t w, std::uint32_t h);
// The probes in that output: a point whose three frames are not all there
// (the output ended, or the video did before them) has no entry.
ProbeMap parse_motion_probes(std::string_view output, const std::vector<ProbePoint>& points, std::uint32_t w,
                             std::uint32_t h);

}  // namespace video_inference
