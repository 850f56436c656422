// Finding horses and persons in one frame: the frame becomes the model's
// normalised input, the session runs once, and its queries are decoded into
// two score-ordered lists (COCO classes 19 and 1).
#pragma once
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "video_inference/detection_session.hpp"

namespace video_inference {

// A kept query: the model's box (centre and size in frame fractions, unclamped)
// and the sigmoid of its highest logit.
struct Detection {
  float cx = 0;
  float cy = 0;
  float w = 0;
  float h = 0;
  float score = 0;
};

struct FrameObjects {
  std::vector<Detection> horses;
  std::vector<Detection> persons;
};

inline constexpr int kPersonClass = 1;
inline constexpr int kHorseClass = 19;

// S x S rgb24 bytes -> 3 x S x S planar floats. A buffer of another size is an
// error text rather than a read past its end.
std::expected<std::vector<float>, std::string> preprocess_frame(std::span<const std::uint8_t> frame, std::uint32_t S);

// Runs the session on the values (taken over) and decodes the outputs.
std::expected<FrameObjects, std::string> run_detection(DetectionSession& session, std::vector<float> values,
                                                       std::uint32_t S, float score_threshold);

// The decoding rules on outputs already read: Q box groups and Q rows of C logits.
FrameObjects decode_detections(std::span<const float> boxes, std::span<const float> logits, std::size_t queries,
                               std::size_t classes, float score_threshold);

}  // namespace video_inference
