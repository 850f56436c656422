// Text helpers for protocol words (header names, schemes, hosts): ASCII only.
#pragma once
#include <string>
#include <string_view>

namespace shell {

inline std::string to_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace shell
