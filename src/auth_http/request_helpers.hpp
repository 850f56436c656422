// What every host request to the back end is built from: the joined URL, the
// correlation identifier with its process-wide counter, the application header
// pair and the bearer header.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "auth_http/http_client.hpp"

namespace shell {
class AppHandle;
}

namespace auth_http {

// The platform this host reports to the back end.
inline constexpr std::string_view kHostPlatform = "linux";

// Drops every "/" at the end of `base` and the start of `path`, joins with one "/".
std::string join_api_url(std::string_view base, std::string_view path);

// "native-{ms:x}-{counter:x}" with the next value of the shared counter (from 1).
std::string next_correlation_id();
std::string format_correlation_id(std::uint64_t unix_ms, std::uint64_t counter);

HttpRequest& add_correlation_id(HttpRequest& request, std::string id);

// X-App-Version (left out when `version` is no valid header value) and X-App-Platform.
std::vector<HttpHeader> add_app_headers(std::string_view version);
// The same with the package version of the application context.
std::vector<HttpHeader> add_app_headers(const shell::AppHandle& app);

// "Authorization: Bearer {}", marked sensitive.
HttpRequest& add_bearer_auth(HttpRequest& request, std::string_view token);

// "Accept: application/json".
HttpRequest& add_accept_json(HttpRequest& request);

}  // namespace auth_http
