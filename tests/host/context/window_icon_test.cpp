// The default window icon from the platform's colour and mask bitmaps.
#include "context/window_icon.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A loader that hands out fixed bitmaps and records what it was asked for.
struct Loader {
  // The default mask is present but empty, so reading it succeeds with no bytes; only an empty
  // optional makes the read fail.
  explicit Loader(Bytes c = {}, std::optional<Bytes> m = Bytes{}, bool f = false)
      : color(std::move(c)), mask(std::move(m)), fail(f) {}
  Bytes color;
  std::optional<Bytes> mask;  // nothing: reading the mask fails
  bool fail;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
  int mask_reads = 0;

  context::IconLoader fn() {
    // Captures this, so the Loader must stay alive and in place while the returned function is in
    // use.
    return [this](std::uint32_t w, std::uint32_t h) -> std::expected<context::IconBitmaps, std::string> {
      sizes.emplace_back(w, h);
      if (fail) return std::unexpected(std::string("no icon resource"));
      // The mask is handed over as a function, so it is read only on demand and each read can be
      // counted.
      return context::IconBitmaps{color, [this]() -> std::expected<Bytes, std::string> {
                                    ++mask_reads;
                                    if (!mask) return std::unexpected(std::string("no mask"));
                                    return *mask;
                                  }};
    };
  }
};

TEST(WindowIcon, SizeComesFromTheMetricsWith32ForNonPositiveOnes) {
  struct Case {
    int w, h;
    std::uint32_t expect_w, expect_h;
  };
  // Each side is replaced on its own: -4 by 48 asks for 32 by 48.
  for (auto c : std::vector<Case>{{0, 0, 32, 32}, {-4, 48, 32, 48}, {16, -1, 16, 32}, {24, 24, 24, 24}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    Loader l;
    // The bitmap must match the size asked for, for example 32 * 48 * 4 = 6144 bytes. The 0xFF
    // fill gives every pixel a non-zero alpha, so the empty mask is not needed.
    l.color.assign(std::size_t{c.expect_w} * c.expect_h * 4, 0xFF);
    auto icon = context::load_default_window_icon(c.w, c.h, l.fn());
    ASSERT_EQ(l.sizes, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{c.expect_w, c.expect_h}}));
    ASSERT_TRUE(icon.has_value());
    EXPECT_EQ(icon->width, static_cast<int>(c.expect_w));
    EXPECT_EQ(icon->height, static_cast<int>(c.expect_h));
  }
}

TEST(WindowIcon, PixelsTurnFromBgraToRgbaAndAlphaFallsBackToTheMask) {
  struct Case {
    const char* name;
    Bytes color;  // 2x1 pixels, B G R A
    std::optional<Bytes> mask;
    Bytes expected;  // R G B A
    int mask_reads;
  };
  // One non-zero alpha keeps the alpha of the whole icon: in the first case 200 stays and the
  // other pixel remains at 0. When all are zero, the mask decides with four bytes per pixel: first
  // byte 0 gives 255, 1 or 255 gives 0.
  const std::vector<Case> cases = {
      {"alpha kept, mask unread", {1, 2, 3, 200, 4, 5, 6, 0}, Bytes{}, {3, 2, 1, 200, 6, 5, 4, 0}, 0},
      {"no alpha: mask 0 opaque, other transparent",
       {1, 2, 3, 0, 4, 5, 6, 0},
       Bytes{0, 9, 9, 9, 1, 0, 0, 0},
       {3, 2, 1, 255, 6, 5, 4, 0},
       1},
      {"only the mask's first byte counts",
       {1, 2, 3, 0, 4, 5, 6, 0},
       Bytes{255, 0, 0, 0, 0, 255, 255, 255},
       {3, 2, 1, 0, 6, 5, 4, 255},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Loader l(c.color, c.mask);
    auto icon = context::load_default_window_icon(2, 1, l.fn());
    ASSERT_TRUE(icon.has_value());
    EXPECT_EQ(icon->rgba, c.expected);
    EXPECT_EQ(l.mask_reads, c.mask_reads);
  }
}

TEST(WindowIcon, AnyFailedStepLeavesNoIcon) {
  struct Case {
    const char* name;
    Loader loader;
  };
  // The icon asked for is 2 by 1, so a complete bitmap has 8 bytes; 4 and 12 bytes are both
  // refused.
  std::vector<Case> cases;
  cases.push_back({"no icon resource", Loader({}, Bytes{}, true)});
  cases.push_back({"monochrome icon (no colour bitmap)", Loader({}, Bytes(8, 0))});
  cases.push_back({"colour read short of the last scan line", Loader(Bytes(4, 9), Bytes(8, 0))});
  cases.push_back({"colour read longer than the icon", Loader(Bytes(12, 9), Bytes(8, 0))});
  cases.push_back({"no alpha and the mask cannot be read", Loader(Bytes(8, 0), std::nullopt)});
  cases.push_back({"no alpha and the mask read is short", Loader(Bytes(8, 0), Bytes(4, 0))});
  // Taken by reference so that the function points at the loader stored in the vector.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(context::load_default_window_icon(2, 1, c.loader.fn()).has_value());
  }
  // An empty loader function must give no icon and must not be called, which would throw.
  EXPECT_FALSE(context::load_default_window_icon(2, 1, context::IconLoader{}).has_value());
}

}  // namespace
