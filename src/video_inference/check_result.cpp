/*
 * Writes the check's results as JSON by appending to one string, without building a tree first.
 * result_document walks the frames and hands each one's detections, colour grid and motion probe
 * to a writer of its own. Those writers add only their own text, so the caller places the commas
 * and keys around the grid and the probe.
 */
#include "video_inference/check_result.hpp"

#include <fmt/format.h>

#include "video_inference/json_numbers.hpp"

namespace video_inference {

// Doubled braces are how fmt writes a literal brace; the same holds for the other format strings
// here.
std::string progress_text(std::uint32_t current, std::uint32_t total) {
  return fmt::format("{{\"current\":{},\"total\":{}}}", current, total);
}

// Writes the key together with its array; an empty list still gives "[]", so the key is never
// missing.
void write_detection_list(std::string& out, bool first, std::string_view key, const std::vector<Detection>& list) {
  if (!first) out += ',';
  append_json_string(out, key);
  out += ":[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Detection& d = list[i];
    if (i) out += ',';
    out += "{\"cx\":";
    append_f32(out, d.cx);
    out += ",\"cy\":";
    append_f32(out, d.cy);
    out += ",\"w\":";
    append_f32(out, d.w);
    out += ",\"h\":";
    append_f32(out, d.h);
    out += ",\"score\":";
    append_f32(out, d.score);
    out += '}';
  }
  out += ']';
}

namespace {

void write_grid(std::string& out, const AppearanceGrid& g) {
  out += "{\"version\":";
  append_json_string(out, AppearanceGrid::kVersion);
  out += fmt::format(",\"cols\":{},\"rows\":{},\"extent\":[", AppearanceGrid::kCols, AppearanceGrid::kRows);
  for (std::size_t i = 0; i < 4; ++i) {
    if (i) out += ',';
    append_f64(out, AppearanceGrid::kExtent[i]);
  }
  out += "],\"cells\":[";
  for (std::size_t i = 0; i < g.cells.size(); ++i) {
    if (i) out += ',';
    // An empty cell is written as null rather than left out, because a cell's place in the array
    // is all that tells its row and column.
    if (const auto& c = g.cells[i])
      out += fmt::format("[{},{},{}]", (*c)[0], (*c)[1], (*c)[2]);
    else
      out += "null";
  }
  out += "]}";
}

void write_motion(std::string& out, const MotionProbe& m) {
  out += fmt::format("{{\"width\":{},\"height\":{},\"timesMs\":[", m.width, m.height);
  for (std::size_t i = 0; i < 3; ++i) {
    if (i) out += ',';
    append_f64(out, m.times_ms[i]);
  }
  out += "],\"frames\":";
  append_json_string(out, m.frames);
  out += '}';
}

}  // namespace

std::string result_document(const FrameValidationResult& r) {
  std::string out = fmt::format("{{\"durationMs\":{},\"videoWidth\":{},\"videoHeight\":{},\"frames\":[", r.duration_ms,
                                r.video_width, r.video_height);
  for (std::size_t i = 0; i < r.frames.size(); ++i) {
    const FrameDetections& f = r.frames[i];
    if (i) out += ',';
    out +=
        fmt::format("{{\"frameIndex\":{},\"timeMs\":{},\"inferenceMs\":{}", f.frame_index, f.time_ms, f.inference_ms);
    // `first` is false for both lists, since the frame's numbers already stand before them in the
    // object.
    write_detection_list(out, false, "horses", f.horses);
    write_detection_list(out, false, "persons", f.persons);
    out += ",\"appearance\":";
    if (f.appearance)
      write_grid(out, *f.appearance);
    else
      out += "null";
    out += ",\"motion\":";
    if (f.motion)
      write_motion(out, *f.motion);
    else
      out += "null";
    out += '}';
  }
  out += "]}";
  return out;
}

}  // namespace video_inference
