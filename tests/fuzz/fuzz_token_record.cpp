// The token record reader: whatever it accepts, the writer writes back, and
// that text reads to the same record.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "auth_http/token_record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto record = auth_http::parse_record_text(text);
  if (!record) return 0;
  auto written = auth_http::to_record_text(*record);
  if (!written) return 0;  // a member that is not UTF-8 is refused by the writer
  auto again = auth_http::parse_record_text(*written);
  if (!again || !(*again == *record)) std::abort();
  return 0;
}
