// Where a JSON reader stopped, as "line {} column {}" counted from 1, for
// error texts that must not quote the input itself.
#pragma once
#include <algorithm>
#include <cstddef>
#include <string_view>

namespace auth_http {

struct TextLocation {
  std::size_t line = 1;
  std::size_t column = 1;
  std::size_t offset = 0;  // of the byte the reader stopped at
};

// `position` as the library's SAX reader reports it (one past the byte).
inline TextLocation text_location(std::string_view text, std::size_t position) {
  TextLocation at;
  at.offset = std::min(position == 0 ? 0 : position - 1, text.size());
  for (std::size_t i = 0; i < at.offset; ++i) {
    if (text[i] == '\n') {
      ++at.line;
      at.column = 1;
    } else {
      ++at.column;
    }
  }
  return at;
}

}  // namespace auth_http
