/*
 * Checks how build_appearance_grid samples colours on a 24 by 20 grid laid around a single horse
 * box. The test frame encodes a pixel's coordinates in its colour, so a sampled colour tells
 * exactly which pixel was taken. Further cases count the cells left empty by picture edges and
 * person boxes, and list the horse inputs that give no grid.
 */
#include "video_inference/appearance_grid.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace video_inference;

namespace {

constexpr std::uint32_t S = 384;

// Each pixel names its own position: red = x mod 256, green = y mod 256,
// blue = (x / 256) * 16 + y / 256.
std::vector<std::uint8_t> position_frame() {
  std::vector<std::uint8_t> f(S * S * 3);
  for (std::uint32_t y = 0; y < S; ++y)
    for (std::uint32_t x = 0; x < S; ++x) {
      auto* p = &f[(y * S + x) * 3];
      p[0] = x % 256, p[1] = y % 256, p[2] = static_cast<std::uint8_t>((x / 256) * 16 + y / 256);
    }
  return f;
}

// Undoes position_frame: the pixel at (330, 316) is stored as red 74, green 60, blue 17, and comes
// back as 74 + 256 and 60 + 256.
std::pair<int, int> where(const std::array<std::uint8_t, 3>& c) {
  return {c[0] + (c[2] / 16) * 256, c[1] + (c[2] % 16) * 256};
}

std::size_t empty_cells(const AppearanceGrid& g) {
  std::size_t n = 0;
  for (const auto& c : g.cells) n += !c.has_value();
  return n;
}

Detection box(float cx, float cy, float w, float h) { return {cx, cy, w, h, 0.9f}; }

}  // namespace

TEST(AppearanceGrid, SamplesTheCellCentres) {
  const auto frame = position_frame();
  auto g = build_appearance_grid(frame, S, {box(0.5f, 0.5f, 0.5f, 0.625f)}, {});
  ASSERT_TRUE(g.has_value());
  ASSERT_EQ(g->cells.size(), 480u);
  EXPECT_EQ(empty_cells(*g), 0u);
  // The box spans x 96 to 288 and the grid a quarter of its width more on both sides, 48 to 336.
  // Columns are thus 12 pixels wide, with centres from 54 to 330.
  struct Case {
    std::size_t cell;
    int x, y;
  } cases[] = {{0, 54, 50}, {23, 330, 50}, {456, 54, 316}, {479, 330, 316}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cell);
    ASSERT_TRUE(g->cells[c.cell].has_value());
    EXPECT_EQ(where(*g->cells[c.cell]), std::pair(c.x, c.y));
  }
}

TEST(AppearanceGrid, EmptyCellsOutsideThePictureAndOnPersons) {
  const auto frame = position_frame();
  // A person over the right half: columns 12..23 are empty in every row.
  auto g = build_appearance_grid(frame, S, {box(0.5f, 0.5f, 0.5f, 0.625f)}, {box(0.75f, 0.5f, 0.5f, 1.0f)});
  ASSERT_TRUE(g.has_value());
  // The person starts at x = 192: column 11, centred at 186, keeps its colour, and column 12, at
  // 198, loses it.
  EXPECT_EQ(empty_cells(*g), 240u);
  for (std::size_t r = 0; r < 20; ++r)
    for (std::size_t c = 0; c < 24; ++c) EXPECT_EQ(g->cells[r * 24 + c].has_value(), c < 12) << r << "," << c;

  // Left of the picture: columns 0..3.
  g = build_appearance_grid(frame, S, {box(0.125f, 0.5f, 0.25f, 0.375f)}, {});
  // This grid starts at x = -24 with columns of 6 pixels, so column 3 is centred at -3 and column
  // 4 at 3.
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(empty_cells(*g), 80u);
  ASSERT_TRUE(g->cells[4].has_value());
  EXPECT_EQ(where(*g->cells[4]), std::pair(3, 106));

  // Above the picture: rows 0 and 1.
  g = build_appearance_grid(frame, S, {box(0.5f, 0.25f, 0.5f, 0.5f)}, {});
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(empty_cells(*g), 48u);
  EXPECT_FALSE(g->cells[47].has_value());
  EXPECT_TRUE(g->cells[48].has_value());

  // A person over everything still gives a grid, of empty cells.
  g = build_appearance_grid(frame, S, {box(0.5f, 0.5f, 0.5f, 0.5f)}, {box(0.5f, 0.5f, 1.0f, 1.0f)});
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(empty_cells(*g), 480u);
}

TEST(AppearanceGrid, NoGridWithoutExactlyOneUsableHorse) {
  const auto frame = position_frame();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // As a float, 0.08 is about 0.0799999982, just under the decimal value; it is refused, while
  // 0.09 at the end passes.
  struct Case {
    const char* name;
    std::vector<Detection> horses;
  } cases[] = {
      {"none", {}},
      {"two", {box(0.3f, 0.5f, 0.3f, 0.3f), box(0.7f, 0.5f, 0.3f, 0.3f)}},
      {"narrow", {box(0.5f, 0.5f, 0.07f, 0.5f)}},
      {"the float nearest 0.08", {box(0.5f, 0.5f, 0.5f, 0.08f)}},
      {"nan", {box(nan, 0.5f, 0.5f, 0.5f)}},
      {"infinite", {box(0.5f, 0.5f, inf, 0.5f)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(build_appearance_grid(frame, S, c.horses, {}).has_value());
  }
  EXPECT_TRUE(build_appearance_grid(frame, S, {box(0.5f, 0.5f, 0.5f, 0.09f)}, {}).has_value());
}
