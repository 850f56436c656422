/*
 * Refuses every sign-in with a fixed error, keeping no state.
 */
#include "mobile/apple_signin.hpp"

namespace mobile {

std::expected<shell::Json, std::string> sign_in_with_apple() {
  return std::unexpected(std::string("sign_in_with_apple is only available on iOS"));
}

}  // namespace mobile
