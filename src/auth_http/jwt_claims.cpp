/*
 * Decodes the middle part of a dotted token into JSON and answers from it when the token expires,
 * whom it names and whether two tokens belong to one account. Each question decodes the token
 * afresh, so the calls share no state. A token that cannot be decoded is not an error here: claim
 * lookups give nothing, the expiry falls back to one hour from now, and the comparison falls back
 * to the raw text.
 */
#include "auth_http/jwt_claims.hpp"

#include <chrono>
#include <limits>

#include "shell/base64.hpp"
#include "shell/json.hpp"

namespace auth_http {
namespace {

constexpr std::string_view kNameIdentifierClaim =
    "http://schemas.xmlsoap.org/ws/2005/05/identity/claims/nameidentifier";

std::optional<shell::Json> token_payload(std::string_view token) {
  const auto first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view part = token.substr(first + 1);
  // Both "h.p.s" and "h.p" give "p": without a second dot, the whole rest is the payload.
  if (const auto second = part.find('.'); second != std::string_view::npos) part = part.substr(0, second);
  // base64url without padding, as JSON Web Tokens carry it; anything else is no payload.
  const auto bytes = shell::base64_decode(part, shell::Base64::url_unpadded);
  if (!bytes) return std::nullopt;
  auto payload = shell::parse_json_bounded(*bytes, shell::json_limits::kTokenReply);
  if (!payload) return std::nullopt;
  return std::move(*payload);
}

}  // namespace

std::int64_t unix_time_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

std::int64_t jwt_expiry_ms(std::string_view token) { return jwt_expiry_ms(token, unix_time_ms()); }

std::optional<std::string> jwt_string_claim(std::string_view token, std::string_view name) {
  auto payload = token_payload(token);
  if (!payload || !payload->is_object()) return std::nullopt;
  const auto claim = payload->find(name);
  if (claim == payload->end() || !claim->is_string()) return std::nullopt;
  return claim->get<std::string>();
}

std::int64_t jwt_expiry_ms(std::string_view token, std::int64_t now_ms) {
  if (auto payload = token_payload(token); payload && payload->is_object()) {
    const auto exp = payload->find("exp");
    if (exp != payload->end()) {
      std::optional<std::int64_t> seconds;
      if (exp->is_number_unsigned()) {
        const auto v = exp->get<std::uint64_t>();
        // A larger value has no signed form, so `seconds` stays empty and the one-hour fallback
        // applies, as it does for an "exp" that is no integer.
        if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          seconds = static_cast<std::int64_t>(v);
        }
      } else if (exp->is_number_integer()) {
        seconds = exp->get<std::int64_t>();
      }
      // Two's-complement wrap on overflow, as the stored expiry is defined.
      if (seconds) return static_cast<std::int64_t>(static_cast<std::uint64_t>(*seconds) * 1000u);
    }
  }
  return now_ms + 3'600'000;
}

std::optional<std::string> jwt_user_id(std::string_view token) {
  auto payload = token_payload(token);
  if (!payload || !payload->is_object()) return std::nullopt;
  // A claim that is present but not a string is passed over: {"nameid": 7, "sub": "u1"} gives
  // "u1".
  for (const std::string_view name : {kNameIdentifierClaim, std::string_view("nameid"), std::string_view("sub")}) {
    const auto member = payload->find(name);
    if (member != payload->end() && member->is_string()) return member->get<std::string>();
  }
  return std::nullopt;
}

bool is_same_account(std::string_view a, std::string_view b) {
  const auto id_a = jwt_user_id(a);
  const auto id_b = jwt_user_id(b);
  // Identifiers decide only when both tokens carry one; otherwise just identical token text counts
  // as the same account.
  if (id_a && id_b) return *id_a == *id_b;
  return a == b;
}

}  // namespace auth_http
