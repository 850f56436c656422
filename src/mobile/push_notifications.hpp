// Push notifications. There is no push service, badge or settings page on the
// desktop, so each command answers a fixed value and touches nothing.
#pragma once
#include <cstdint>
#include <expected>
#include <string>

#include "shell/json.hpp"
#include "shell/plugin.hpp"

namespace mobile {

// Registered as "push-notifications": a name only, no commands of its own.
shell::Plugin push_notifications_plugin();

// {"token": null}: the device is not registered.
std::expected<shell::Json, std::string> get_fcm_token();
// true.
std::expected<shell::Json, std::string> are_notifications_enabled();
// null.
std::expected<shell::Json, std::string> request_notification_permission();
// null.
std::expected<shell::Json, std::string> open_notification_settings();
// null; the count is ignored.
std::expected<shell::Json, std::string> set_notification_badge_count(std::int32_t count);

}  // namespace mobile
