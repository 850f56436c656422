/*
 * Builds the parts of a back-end request: its URL, its correlation identifier and its headers. The
 * only shared state is an atomic counter, so identifiers can be made on several threads at once.
 */
#include "auth_http/request_helpers.hpp"

#include <fmt/format.h>

#include <atomic>
#include <chrono>

namespace auth_http {
namespace {

std::atomic<std::uint64_t> correlation_counter{1};

}  // namespace

std::string join_api_url(std::string_view base, std::string_view path) {
  while (base.ends_with('/')) base.remove_suffix(1);
  while (path.starts_with('/')) path.remove_prefix(1);
  return fmt::format("{}/{}", base, path);
}

std::string format_correlation_id(std::uint64_t unix_ms, std::uint64_t counter) {
  // Both numbers are written in hexadecimal: 255 and 16 give "native-ff-10".
  return fmt::format("native-{:x}-{:x}", unix_ms, counter);
}

std::string next_correlation_id() {
  // The counter is taken before the clock is read; unsigned, so it wraps to 0.
  const std::uint64_t counter = correlation_counter.fetch_add(1, std::memory_order_seq_cst);
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  // A negative time would become a huge number in the unsigned cast, so it is held at 0.
  return format_correlation_id(ms < 0 ? 0 : static_cast<std::uint64_t>(ms), counter);
}

HttpRequest& add_correlation_id(HttpRequest& request, std::string id) {
  return request.set_header("X-Correlation-ID", std::move(id));
}

std::vector<HttpHeader> add_app_headers(std::string_view version) {
  std::vector<HttpHeader> headers;
  // An unusable version costs only its own header; the platform header is still sent.
  if (is_valid_header_value(version)) headers.push_back({"X-App-Version", std::string(version)});
  headers.push_back({"X-App-Platform", std::string(kHostPlatform)});
  return headers;
}

HttpRequest& add_bearer_auth(HttpRequest& request, std::string_view token) {
  return request.set_header("Authorization", fmt::format("Bearer {}", token), /*sensitive=*/true);
}

HttpRequest& add_accept_json(HttpRequest& request) { return request.set_header("Accept", "application/json"); }

}  // namespace auth_http
