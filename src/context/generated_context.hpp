// The application context compiled from config/ (tools/gen_context.py writes the
// definitions from the configuration and the build settings of the chosen profile).
#pragma once
#include <cstdint>
#include <expected>
#include <string>

#include "context/application_config.hpp"
#include "context/page_assets.hpp"
#include "context/window_icon.hpp"
#include "shell/context.hpp"

namespace context {

ApplicationConfig generated_application_config();
// The version text is parsed here, each time.
PackageInfo generated_package_info();
// The bundled application icon as the platform reads it: colour and mask bitmaps,
// blue-green-red-alpha; fails when no icon of that size is bundled.
std::expected<IconBitmaps, std::string> load_bundled_icon(std::uint32_t width, std::uint32_t height);

// Never fails: the configuration is literal data, the icon is optional.
shell::Context create_generated_context(PageAssets assets = page_assets());

}  // namespace context
