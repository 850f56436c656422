// Code points of UTF-8 text, for the rules that look at characters: white
// space in the base-URL rule, reply texts and the check's probe reading. The
// plain validity check and the repair are shell::is_valid_utf8 and
// shell::valid_utf8.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace auth_http {

// Decodes the code point at `pos` and advances `pos`; nothing (and `pos` moved by
// one byte) for an ill-formed sequence (an overlong form, a surrogate, anything
// above U+10FFFF).
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& pos);

// The Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// Empty, or Unicode white space only; text that is no UTF-8 is not blank.
bool is_blank(std::string_view text);

}  // namespace auth_http
