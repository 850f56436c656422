// Text helpers the whole host shares: ASCII case and blanks for protocol words
// (header names, schemes, hosts), and UTF-8 checks and repair for bytes from
// outside (files, replies, child output) that must travel on as text.
#pragma once
#include <string>
#include <string_view>

namespace shell {

// HTTP's optional white space.
inline constexpr std::string_view kBlanks = " \t";

// ASCII letters lowered; every other byte as it is (no locale).
std::string to_lower(std::string_view text);

// Equal but for the case of ASCII letters.
bool equals_ignoring_case(std::string_view a, std::string_view b);

// An HTTP token character (RFC 9110's tchar), as header names and methods use.
bool is_token_char(char c);

// A non-empty run of token characters.
bool is_http_token(std::string_view text);

// `text` without the characters of `chars` at either end.
std::string_view trim(std::string_view text, std::string_view chars = kBlanks);

// A received header line or value: blanks off the front, blanks and the line
// end (CR, LF) off the back.
std::string_view trim_line(std::string_view text);

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF); a NUL byte is text like any other.
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text: every byte of an ill-formed sequence becomes one
// U+FFFD; NUL bytes stay.
std::string valid_utf8(std::string_view bytes);

}  // namespace shell
