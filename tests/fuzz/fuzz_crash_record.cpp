// The crash record reader: any text gives a value or the failure text, never a crash.
#include <cstdint>
#include <string_view>

#include "crash/crash_record_body.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)crash::read_native_crash_record(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
