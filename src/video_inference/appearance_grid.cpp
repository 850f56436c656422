/*
 * Samples the picture at the centres of a fixed grid laid over the single horse's box and its
 * margin. Each centre is computed in box units, moved into picture coordinates between 0 and 1,
 * and then turned into a pixel whose three bytes are copied. A centre outside the picture or
 * inside a person's box gives an empty cell.
 */
#include "video_inference/appearance_grid.hpp"

#include <algorithm>
#include <cmath>

namespace video_inference {

namespace {
// Spans of the extent, kept as constants so the centres match the page's.
constexpr double kSpanX = 1.5;
constexpr double kSpanY = 1.17;

struct Box {
  double cx, cy, w, h;
};

// Casting a negative number or NaN to an unsigned type is undefined, so both become 0 here.
std::size_t cut(double v) { return v > 0 ? static_cast<std::size_t>(v) : 0; }
}  // namespace

std::optional<AppearanceGrid> build_appearance_grid(std::span<const std::uint8_t> frame, std::uint32_t S,
                                                    const std::vector<Detection>& horses,
                                                    const std::vector<Detection>& persons) {
  if (horses.size() != 1) return std::nullopt;
  const Box horse{horses[0].cx, horses[0].cy, horses[0].w, horses[0].h};
  // Needed before the size test, where a comparison with NaN is false and would let the box
  // through.
  if (!std::isfinite(horse.cx) || !std::isfinite(horse.cy) || !std::isfinite(horse.w) || !std::isfinite(horse.h))
    return std::nullopt;
  if (std::min(horse.w, horse.h) < 0.08) return std::nullopt;
  std::vector<Box> people;
  people.reserve(persons.size());
  for (const auto& p : persons) people.push_back({p.cx, p.cy, p.w, p.h});

  const double left = horse.cx - horse.w * 0.5;
  const double top = horse.cy - horse.h * 0.5;
  const std::size_t side = S;
  AppearanceGrid grid;
  grid.cells.reserve(AppearanceGrid::kRows * AppearanceGrid::kCols);
  for (std::uint32_t r = 0; r < AppearanceGrid::kRows; ++r) {
    // Row 0 gives 0.025 * 1.17 - 0.12 = -0.09075, about 9% of the box height above its top edge.
    const double v = ((r + 0.5) / 20) * kSpanY + AppearanceGrid::kExtent[1];
    const double y = v * horse.h + top;
    // Written as negations so that NaN counts as outside.
    const bool row_outside = !(y < 1) || !(y >= 0);
    const std::size_t py = cut(y * S);
    for (std::uint32_t c = 0; c < AppearanceGrid::kCols; ++c) {
      const double u = ((c + 0.5) / 24) * kSpanX + AppearanceGrid::kExtent[0];
      const double x = u * horse.w + left;
      if (row_outside || !(x < 1) || !(x >= 0)) {
        // Skipped samples still take an entry; otherwise later cells would shift away from r * 24
        // + c.
        grid.cells.emplace_back(std::nullopt);
        continue;
      }
      const bool on_person = std::any_of(people.begin(), people.end(), [&](const Box& p) {
        return std::abs(x - p.cx) <= p.w * 0.5 && std::abs(y - p.cy) <= p.h * 0.5;
      });
      if (on_person) {
        grid.cells.emplace_back(std::nullopt);
        continue;
      }
      const std::size_t px = cut(x * S);
      const std::size_t offset = (py * side + px) * 3;
      // x and y lie in [0, 1), so this holds for every whole frame.
      if (offset + 3 > frame.size()) {
        grid.cells.emplace_back(std::nullopt);
        continue;
      }
      grid.cells.emplace_back(std::array<std::uint8_t, 3>{frame[offset], frame[offset + 1], frame[offset + 2]});
    }
  }
  return grid;
}

}  // namespace video_inference
