// The URL parser and the pattern matcher. A URL the parser admits must read the
// same the second time (its canonical text is a fixed point), and libcurl, which
// connects, must find the same host in it.
#include <curl/curl.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "acl/url_pattern.hpp"

namespace {

std::string curl_host(const std::string& href) {
  CURLU* u = curl_url();
  std::string out;
  if (curl_url_set(u, CURLUPART_URL, href.c_str(), 0) == CURLUE_OK) {
    char* host = nullptr;
    if (curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) out = host;
    curl_free(host);
  }
  curl_url_cleanup(u);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // "<pattern>\n<url>": both halves are tried as URLs and the first as a pattern.
  const auto cut = input.find('\n');
  const std::string_view first = input.substr(0, cut);
  const std::string_view second = cut == std::string_view::npos ? first : input.substr(cut + 1);

  for (std::string_view text : {first, second}) {
    auto url = shell::parse_url(text);
    if (!url) continue;
    const std::string href = url->href();
    auto again = shell::parse_url(href);
    if (!again || again->href() != href) std::abort();
    if ((url->scheme == "http" || url->scheme == "https") && url->username.empty() && url->password.empty()) {
      const std::string host = curl_host(href);
      if (!host.empty() && host != url->host) std::abort();
    }
    (void)acl::parts_match(first, *url);
  }
  if (auto pattern = acl::UrlPattern::parse(first)) (void)pattern->matches(second);
  (void)acl::wildcard_match(first, second);
  return 0;
}
