// The sign-in servers' request reader: any bytes split into a request; the
// parts it answers lie within what was read.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "signin/http_request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const signin::Request request = signin::parse_request(text);
  std::size_t total = request.method.size() + request.target.size() + request.body.size();
  for (const auto& [name, value] : request.headers) total += name.size() + value.size();
  if (total > size) std::abort();
  (void)request.values("origin");
  (void)request.path();
  (void)signin::request_complete(text);
  return 0;
}
