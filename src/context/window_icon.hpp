// The default window icon: the application icon read as a colour bitmap (and its
// mask) in blue-green-red-alpha, turned into red-green-blue-alpha pixels.
#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/context.hpp"

namespace context {

// What the platform reads of the icon at the requested size: 32-bit pixels, rows
// top-down. `color` empty means a monochrome icon; `mask` is read only when needed.
struct IconBitmaps {
  std::vector<std::uint8_t> color;
  std::function<std::expected<std::vector<std::uint8_t>, std::string>()> read_mask;
};

using IconLoader = std::function<std::expected<IconBitmaps, std::string>(std::uint32_t width, std::uint32_t height)>;

// The size asked of the loader: the system's icon metrics, 32 where one is 0 or less.
std::uint32_t icon_size_from_metric(int metric);

// Nothing when any step fails; the cause is of no use to anyone and is dropped.
std::optional<shell::Icon> load_default_window_icon(int width_metric, int height_metric, const IconLoader& load);

}  // namespace context
