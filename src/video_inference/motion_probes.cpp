/*
 * Builds the filter text for the probes and later cuts the resulting byte stream back into them.
 * The builder, the size and the parser rest on one layout: the points in order, three frames each,
 * two bytes (gray, opacity) per pixel. The stream has no marks of its own, so the same points, w
 * and h must be given to each of them.
 */
#include "video_inference/motion_probes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "shell/base64.hpp"

namespace video_inference {

namespace {

std::uint32_t side(double v) {
  const double r = std::round(v);
  // Clamped before the cast, because converting a NaN or out-of-range double to an integer is
  // undefined.
  const double clamped = std::isnan(r) ? 0 : std::min(std::max(r, 0.0), 4294967295.0);
  return std::max<std::uint32_t>(8, static_cast<std::uint32_t>(clamped));
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> probe_size(std::uint32_t width, std::uint32_t height) {
  // An empty picture divides by 1 and ends at 8 x 8. 1920 x 1080 gives 96 x 54; 1920 x 100 gives
  // 96 x 5, raised to 8.
  const double longer = std::max(width, height) == 0 ? 1.0 : static_cast<double>(std::max(width, height));
  return {side(width * 96.0 / longer), side(height * 96.0 / longer)};
}

std::string motion_probe_filters(const std::vector<ProbePoint>& points, std::uint32_t w, std::uint32_t h) {
  std::string graph;
  std::string joined;
  for (std::size_t i = 0; i < points.size(); ++i) {
    // The shift is rounded to the stream's time base as a seek's offset is;
    // gray is made before the opacity plane is added, so its values are those
    // of a gray output; the padding is fully transparent.
    graph += fmt::format(
        "[p{0}]setpts=PTS-round({1:.3f}/TB),trim=start=0,fps=30,trim=end_frame=3,"
        "scale={2}:{3}:flags=area,format=gray,format=ya8,tpad=stop=3:color=black@0,trim=end_frame=3[q{0}];",
        i, points[i].time_ms / 1000, w, h);
    joined += fmt::format("[q{}]", i);
  }
  graph += fmt::format("{}concat=n={}:v=1:a=0[probes]", joined, points.size());
  return graph;
}

std::size_t motion_probe_output_size(std::size_t count, std::uint32_t w, std::uint32_t h) {
  return count * 3 * 2 * std::size_t{w} * h;
}

ProbeMap parse_motion_probes(std::string_view output, const std::vector<ProbePoint>& points, std::uint32_t w,
                             std::uint32_t h) {
  ProbeMap map;
  const std::size_t frame = 2 * std::size_t{w} * h;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const std::size_t at = i * 3 * frame;
    // Later probes lie further on, so none of them can be complete either.
    if (output.size() < at + 3 * frame) break;
    const std::string_view probe = output.substr(at, 3 * frame);
    // A padded frame is transparent; a decoded one opaque throughout.
    bool whole = true;
    // The byte at offset 1 of a frame is its first pixel's opacity, which is enough to tell the
    // two kinds apart.
    for (std::size_t f = 0; f < 3 && whole; ++f) whole = static_cast<unsigned char>(probe[f * frame + 1]) == 255;
    if (!whole) continue;
    std::string gray(probe.size() / 2, '\0');
    // Even offsets hold gray, odd ones opacity.
    for (std::size_t k = 0; k < gray.size(); ++k) gray[k] = probe[2 * k];
    const ProbePoint& point = points[i];
    // When two points share a frame index, the later one replaces the earlier.
    map.insert_or_assign(point.frame_index, MotionProbe{w,
                                                        h,
                                                        {point.time_ms, point.time_ms + 33.333333333333336,
                                                         point.time_ms + 66.66666666666667},
                                                        shell::base64_encode(gray)});
  }
  return map;
}

}  // namespace video_inference
