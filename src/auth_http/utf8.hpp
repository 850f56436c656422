// UTF-8 checks shared by the token record reader and writer, the base-URL rule
// and the texts of replies and requests.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace auth_http {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// Decodes the code point at `pos` and advances `pos`; nothing (and `pos` moved by
// one byte) for an ill-formed sequence.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& pos);

// The text with every ill-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// Empty, or Unicode white space only; text that is no UTF-8 is not blank.
bool is_blank(std::string_view text);

}  // namespace auth_http
