// The two claims the host reads from an access token (its expiry and its user
// identifier) and the account comparison built on them. Signatures are never
// checked: the claims only schedule refreshes and compare accounts.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace auth_http {

// "exp" times 1,000 (wrapping), or the current time plus one hour when the
// token carries no usable "exp".
std::int64_t jwt_expiry_ms(std::string_view token);
// The same with the current time given, for callers that keep their own clock.
std::int64_t jwt_expiry_ms(std::string_view token, std::int64_t now_ms);

// The name-identifier claim, then "nameid", then "sub": the first that is a string.
std::optional<std::string> jwt_user_id(std::string_view token);

bool is_same_account(std::string_view a, std::string_view b);

// A string claim of the token's payload, unverified.
std::optional<std::string> jwt_string_claim(std::string_view token, std::string_view name);

// Milliseconds since 1970 from the system clock, truncated; 0 before 1970.
std::int64_t unix_time_ms();

}  // namespace auth_http
