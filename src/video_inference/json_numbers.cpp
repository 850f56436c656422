/*
 * Both number writers go through one template, which takes the shortest scientific form from
 * to_chars, splits it into bare digits and an exponent, and lays these out again as plain or
 * exponent text. Output is appended to the caller's string, so a larger text can be built up in
 * place. Strings are quoted and escaped by the JSON library.
 */
#include "video_inference/json_numbers.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "shell/json.hpp"

namespace video_inference {

namespace {

// digits and exponent of the shortest scientific form: value = d.ddd x 10^exp.
template <class T>
void append_number(std::string& out, T value, int plain_low_exp, int plain_high_exp) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // The sign goes out before the zero test, so negative zero becomes "-0.0".
  if (std::signbit(value)) out += '-';
  const T magnitude = std::abs(value);
  if (magnitude == 0) {
    out += "0.0";
    return;
  }
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  const auto e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at))
    if (c != '.') digits += c;
  const int exp = std::atoi(std::string(sci.substr(e_at + 1)).c_str());
  // Judged on the shortest decimal itself, so 1e-6f counts as 1e-6.
  if (exp >= plain_low_exp && exp <= plain_high_exp) {
    // 0.0015 has digits "15" and exponent -3, so point is -2 and two zeros follow "0."; 1200 has
    // digits "12" and point 4, giving "12", "00" and ".0".
    const int point = exp + 1;  // digits before the decimal point
    if (point <= 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-point), '0');
      out += digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
      out += digits;
      out.append(static_cast<std::size_t>(point) - digits.size(), '0');
      out += ".0";
    } else {
      out.append(digits, 0, static_cast<std::size_t>(point));
      out += '.';
      out.append(digits, static_cast<std::size_t>(point));
    }
    return;
  }
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out.append(digits, 1);
  }
  out += fmt::format("e{}{}", exp < 0 ? '-' : '+', std::abs(exp));
}

}  // namespace

void append_f32(std::string& out, float value) { append_number(out, value, -6, 12); }
void append_f64(std::string& out, double value) { append_number(out, value, -5, 15); }

void append_json_string(std::string& out, std::string_view text) {
  // Invalid UTF-8 becomes the replacement character; the default handler would throw.
  out += shell::Json(text).dump(-1, ' ', false, shell::Json::error_handler_t::replace);
}

}  // namespace video_inference
