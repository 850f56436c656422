// The check's result document and its progress message: the records the worker
// fills and their exact JSON texts (compact, fixed key order, every key present).
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "video_inference/appearance_grid.hpp"
#include "video_inference/frame_detection.hpp"

namespace video_inference {

// Three small gray frames 1/30 s apart at one sampled frame.
struct MotionProbe {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::array<double, 3> times_ms{};
  std::string frames;  // Base64 of 3 x width x height gray bytes
};

struct FrameDetections {
  std::uint32_t frame_index = 0;
  std::uint64_t time_ms = 0;
  std::uint64_t inference_ms = 0;
  std::vector<Detection> horses;
  std::vector<Detection> persons;
  std::optional<AppearanceGrid> appearance;
  std::optional<MotionProbe> motion;
};

struct FrameValidationResult {
  std::uint64_t duration_ms = 0;
  std::uint32_t video_width = 0;
  std::uint32_t video_height = 0;
  std::vector<FrameDetections> frames;
};

// {"current":3,"total":120}
std::string progress_text(std::uint32_t current, std::uint32_t total);

// One entry of the object being written: a comma unless first, "key":[...].
void write_detection_list(std::string& out, bool first, std::string_view key, const std::vector<Detection>& list);

std::string result_document(const FrameValidationResult& result);

}  // namespace video_inference
