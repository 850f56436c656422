/*
 * Builds a plugin from a name and a setup step that succeeds without work, beside five functions
 * that return constants and keep no state.
 */
#include "mobile/push_notifications.hpp"

#include "shell/app.hpp"

namespace mobile {

shell::Plugin push_notifications_plugin() {
  shell::Plugin plugin;
  plugin.name = "push-notifications";
  plugin.setup = [](shell::AppHandle&) -> std::expected<void, std::string> { return {}; };
  return plugin;
}

// The key is present with a null value, not left out of the object.
std::expected<shell::Json, std::string> get_fcm_token() { return shell::Json{{"token", nullptr}}; }

std::expected<shell::Json, std::string> are_notifications_enabled() { return shell::Json(true); }

std::expected<shell::Json, std::string> request_notification_permission() { return shell::Json(); }

std::expected<shell::Json, std::string> open_notification_settings() { return shell::Json(); }

std::expected<shell::Json, std::string> set_notification_badge_count(std::int32_t) { return shell::Json(); }

}  // namespace mobile
