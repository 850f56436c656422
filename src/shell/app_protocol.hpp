// Serves the embedded page on the app scheme: path keys, fallbacks to
// index.html, content types, and the security policy completed per HTML file.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/context.hpp"

namespace shell {

struct ProtocolResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Type
  std::vector<std::uint8_t> body;
};

// `path` is the request URI's path, still percent-encoded.
ProtocolResponse serve_app_request(const Context& context, std::string_view path);

// Content type by file extension ("application/octet-stream" when unknown).
std::string content_type_for(std::string_view path);

}  // namespace shell
