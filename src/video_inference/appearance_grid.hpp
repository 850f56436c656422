// Colour samples on and around the one horse of a frame: 20 rows by 24 columns
// over the horse box plus a margin, empty where they leave the picture or fall
// on a person. The page judges coat-to-background contrast from them.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "video_inference/frame_detection.hpp"

namespace video_inference {

struct AppearanceGrid {
  static constexpr const char* kVersion = "appearance-grid-v2";
  static constexpr std::uint32_t kCols = 24;
  static constexpr std::uint32_t kRows = 20;
  static constexpr std::array<double, 4> kExtent{-0.25, -0.12, 1.25, 1.05};
  // Row by row from the top; entry r * 24 + c.
  std::vector<std::optional<std::array<std::uint8_t, 3>>> cells;
};

// A grid only when the frame holds exactly one horse with finite values and
// both sides at least 0.08. `frame` is the S x S rgb24 picture the model saw.
std::optional<AppearanceGrid> build_appearance_grid(std::span<const std::uint8_t> frame, std::uint32_t S,
                                                    const std::vector<Detection>& horses,
                                                    const std::vector<Detection>& persons);

}  // namespace video_inference
