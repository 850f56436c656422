// The stored token record and its record text: the exact compact JSON that is
// written to the token file and answered by the token commands, and the strict
// reader for it.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "shell/json.hpp"

namespace auth_http {

struct AuthTokenData {
  std::string token;            // the access token (a JWT)
  std::string refresh_token;    // opaque to the host
  std::int64_t expires_at = 0;  // milliseconds since 1970, from the access token's "exp"
  std::optional<std::string> user_id;
  std::optional<std::string> email;
  std::optional<std::string> api_base_url;

  bool operator==(const AuthTokenData&) const = default;
};

// The record text: one compact object, the six members in order, null for an
// absent value, escapes only where JSON requires them. Fails when a text member
// is not valid UTF-8; the error names the member, never its content.
std::expected<std::string, std::string> to_record_text(const AuthTokenData& record);

// Reads a record text: one object (or the array of the six values in member
// order), white space around it allowed and nothing else. Unknown members are
// skipped; a member given twice is refused. Error texts describe the fault and
// its place but never quote the input, so no token byte can reach a message.
std::expected<AuthTokenData, std::string> parse_record_text(std::string_view text);

// The record as a JSON value for command results (the JSON object keeps no
// member order; to_record_text is the ordered form).
shell::Json to_json(const AuthTokenData& record);

}  // namespace auth_http
