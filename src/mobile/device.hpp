// Share sheet, keep-awake and full-screen video: phone features the desktop
// answers with fixed values. Sharing points the page at its own share API.
#pragma once
#include <expected>
#include <string>

#include "shell/json.hpp"

namespace mobile {

// Both fail with "Use the platform share API".
std::expected<shell::Json, std::string> system_share_text(const std::string& text);
std::expected<shell::Json, std::string> system_share_file(const std::string& path);

// Null; the screen and the video are left as they are.
std::expected<shell::Json, std::string> set_keep_screen_on(bool enabled);
std::expected<shell::Json, std::string> set_video_fullscreen(bool enabled);

}  // namespace mobile
