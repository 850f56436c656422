// The asset scheme's Range reader: the first 8 bytes are the file size, the rest
// the header. A range it answers lies inside the file.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <variant>

#include "shell/asset_protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  std::uint64_t file_size = 0;
  std::memcpy(&file_size, data, 8);
  file_size %= (1ull << 40);
  const std::string_view header(reinterpret_cast<const char*>(data + 8), size - 8);
  auto range = shell::parse_range(header, file_size);
  if (auto* r = std::get_if<shell::ByteRange>(&range)) {
    if (file_size == 0 || r->start > r->end || r->end >= file_size) std::abort();
  }
  (void)shell::percent_decode(header);
  return 0;
}
