/*
 * Gives the desktop a plugin whose setup succeeds at once and a request that reports success with
 * null.
 */
#include "mobile/app_review.hpp"

#include "shell/app.hpp"

namespace mobile {

shell::Plugin app_review_plugin() {
  shell::Plugin plugin;
  plugin.name = "app-review";
  plugin.setup = [](shell::AppHandle&) -> std::expected<void, std::string> { return {}; };
  return plugin;
}

std::expected<shell::Json, std::string> request_app_review() { return shell::Json(); }

}  // namespace mobile
