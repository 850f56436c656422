#include "auth_http/origin.hpp"

#include <curl/curl.h>

#include <memory>

#include "acl/url_pattern.hpp"

namespace auth_http {
namespace {

struct UrlCleanup {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct TextFree {
  void operator()(char* p) const { curl_free(p); }
};

}  // namespace

std::optional<Origin> origin_of(std::string_view url) {
  auto parsed = acl::parse_url(url);
  if (!parsed || !parsed->has_authority || parsed->host.empty() ||
      (parsed->scheme != "http" && parsed->scheme != "https")) {
    return std::nullopt;
  }
  return Origin{parsed->scheme, parsed->host, parsed->port};
}

bool same_origin(std::string_view a, std::string_view b) {
  const auto first = origin_of(a);
  return first && first == origin_of(b);
}

bool on_allowed_origin(std::string_view url, std::span<const std::string> allowed) {
  const auto own = origin_of(url);
  if (!own) return false;
  for (const auto& candidate : allowed)
    if (origin_of(candidate) == own) return true;
  return false;
}

std::optional<std::string> resolve_reference(const std::string& base, const std::string& target) {
  std::unique_ptr<CURLU, UrlCleanup> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
  if (curl_url_set(url.get(), CURLUPART_URL, target.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  char* out = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &out, 0) != CURLUE_OK) return std::nullopt;
  std::unique_ptr<char, TextFree> owned(out);
  return std::string(out);
}

}  // namespace auth_http
