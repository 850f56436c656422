// Native Apple sign-in exists only on iOS; the desktop signs in through the
// loopback server instead.
#pragma once
#include <expected>
#include <string>

#include "shell/json.hpp"

namespace mobile {

// Always fails with "sign_in_with_apple is only available on iOS".
std::expected<shell::Json, std::string> sign_in_with_apple();

}  // namespace mobile
