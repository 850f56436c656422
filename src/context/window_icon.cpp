/*
 * Turns the platform's icon bitmaps into a shell icon. load() fetches the bitmaps, checks their
 * size, fills in missing alpha from the mask and reorders the channels, stopping at the first
 * error. load_default_window_icon() picks the size and reduces an error to an empty optional.
 */
#include "context/window_icon.hpp"

#include <algorithm>
#include <utility>

namespace context {

namespace {

// Copies a bitmap read into a zeroed buffer of exactly width x height pixels; a
// read that does not fill every scan line is a failure.
std::expected<std::vector<std::uint8_t>, std::string> read_pixels(const std::vector<std::uint8_t>& bits,
                                                                  std::size_t byte_count) {
  if (bits.size() != byte_count) return std::unexpected(std::string("failed to read the icon bitmap"));
  std::vector<std::uint8_t> out(byte_count, 0);
  std::copy(bits.begin(), bits.end(), out.begin());
  return out;
}

std::expected<shell::Icon, std::string> load(std::uint32_t width, std::uint32_t height, const IconLoader& loader) {
  // Calling an empty std::function would throw, so it is reported as an error instead.
  if (!loader) return std::unexpected(std::string("no icon resource"));
  auto bitmaps = loader(width, height);
  if (!bitmaps) return std::unexpected(bitmaps.error());
  if (bitmaps->color.empty()) return std::unexpected(std::string("monochrome icons are not supported"));
  // Widened before multiplying: in 32 bits, 65536 x 65536 x 4 would wrap to 0.
  const std::size_t byte_count = std::size_t{width} * height * 4;
  auto pixels = read_pixels(bitmaps->color, byte_count);
  if (!pixels) return std::unexpected(pixels.error());
  auto& rgba = *pixels;

  bool no_alpha = true;
  // Byte 3 of each pixel is its alpha. A single non-zero one keeps the bitmap's own alpha, and the
  // mask is not read.
  for (std::size_t i = 3; i < rgba.size(); i += 4) no_alpha = no_alpha && rgba[i] == 0;
  if (no_alpha) {
    if (!bitmaps->read_mask) return std::unexpected(std::string("failed to read the icon mask"));
    auto mask_bits = bitmaps->read_mask();
    if (!mask_bits) return std::unexpected(mask_bits.error());
    auto mask = read_pixels(*mask_bits, byte_count);
    if (!mask) return std::unexpected(mask.error());
    const std::size_t n = std::min(rgba.size(), mask->size());
    // The first byte of the mask's pixel decides: 0 gives alpha 255 (opaque), anything else 0
    // (transparent).
    for (std::size_t i = 0; i + 3 < n; i += 4) rgba[i + 3] = (*mask)[i] == 0 ? 255 : 0;
  }
  // Swaps blue and red: 10, 20, 30, 255 becomes 30, 20, 10, 255.
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);
  return shell::Icon{std::move(rgba), static_cast<int>(width), static_cast<int>(height)};
}

}  // namespace

// Without the check, a metric of -1 would convert to 4294967295.
std::uint32_t icon_size_from_metric(int metric) { return metric <= 0 ? 32u : static_cast<std::uint32_t>(metric); }

std::optional<shell::Icon> load_default_window_icon(int width_metric, int height_metric, const IconLoader& loader) {
  auto icon = load(icon_size_from_metric(width_metric), icon_size_from_metric(height_metric), loader);
  if (!icon) return std::nullopt;
  return std::move(*icon);
}

}  // namespace context
