// The store review prompt. Phones show it; the desktop has no store to rate in.
#pragma once
#include <expected>
#include <string>

#include "shell/json.hpp"
#include "shell/plugin.hpp"

namespace mobile {

// Registered as "app-review": a name only, its setup does nothing here.
shell::Plugin app_review_plugin();

// Null; nothing happens.
std::expected<shell::Json, std::string> request_app_review();

}  // namespace mobile
