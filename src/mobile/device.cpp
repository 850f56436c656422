/*
 * Answers four phone commands from constants, with every argument left unnamed and unread: the two
 * share calls return the error text, and the two setters succeed with null.
 */
#include "mobile/device.hpp"

namespace mobile {
namespace {
constexpr const char* kUsePlatformShare = "Use the platform share API";
}

std::expected<shell::Json, std::string> system_share_text(const std::string&) {
  return std::unexpected(std::string(kUsePlatformShare));
}

std::expected<shell::Json, std::string> system_share_file(const std::string&) {
  return std::unexpected(std::string(kUsePlatformShare));
}

std::expected<shell::Json, std::string> set_keep_screen_on(bool) { return shell::Json(); }

std::expected<shell::Json, std::string> set_video_fullscreen(bool) { return shell::Json(); }

}  // namespace mobile
