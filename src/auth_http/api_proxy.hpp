// The page's back-end requests sent by the host: the URL joined to the chosen
// base, the host header set, the bearer token of the stored pair (refreshed when
// it is about to expire), and the reply turned into one JSON value or one text.
// No retry, no special handling of any status, nothing kept between calls.
#pragma once
#include <asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "auth_http/auth_state.hpp"
#include "auth_http/http_client.hpp"
#include "auth_http/refresh.hpp"
#include "shell/json.hpp"

namespace auth_http {

struct ApiCall {
  std::optional<std::string> api_base_url;  // none: the stored record's
  std::string endpoint;
  std::string method;
  std::optional<shell::Json> body;  // none or null: no body and no Content-Type
  bool requires_auth = true;
};

using ApiResult = std::expected<shell::Json, std::string>;

// Only the connection phase is bounded by the back-end contract; the whole
// exchange gets a generous bound so a stalled back end cannot hold a caller forever.
inline constexpr std::chrono::milliseconds kApiConnectTimeout{20'000};
inline constexpr std::chrono::milliseconds kApiExchangeTimeout{300'000};

// An HTTP method token, used as it stands (case-sensitive); fails with
// "Invalid HTTP method: {}".
std::expected<void, std::string> check_http_method(std::string_view method);

// The reply body as text: decoded with the reply's charset (UTF-8 when none
// is named), undecodable bytes replaced.
std::string body_text(const HttpResponse& response);

// Steps after the reply: "API error {status}: {body}" outside 2xx; for 2xx an
// empty or blank body gives {}, JSON text its value, any other text
// {"message": text}. The body is decoded with the reply's charset (UTF-8 when
// none is named), undecodable bytes replaced.
ApiResult api_reply_value(const HttpResponse& response);

// Reads the stored record (for the base URL), builds and sends the request and
// maps the reply. Failure texts of valid-token access come back unchanged.
asio::awaitable<ApiResult> send_api_request(AuthEnv env, AuthState state, ApiCall call);

}  // namespace auth_http
