// The text side of the video probe; the process side is in video_probe.cpp.
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "auth_http/utf8.hpp"
#include "shell/text.hpp"
#include "video_inference/video_probe.hpp"
#include "video_trim/subprocess.hpp"

namespace video_inference {

namespace {

constexpr std::string_view kDurationText = "ffmpeg: cannot determine video duration";
constexpr std::string_view kDimensionsText = "ffmpeg: cannot determine video dimensions";

// Returns the position of the first code point that is not white space, or the size when there is
// none. Bytes that do not decode stop the skipping.
std::size_t skip_space(std::string_view s, std::size_t pos) {
  while (pos < s.size()) {
    std::size_t next = pos;
    auto c = auth_http::next_code_point(s, next);
    if (!c || !auth_http::is_unicode_white_space(*c)) break;
    pos = next;
  }
  return pos;
}

std::string_view trim(std::string_view s) {
  s.remove_prefix(skip_space(s, 0));
  // From the end: find the last position after which only white space follows.
  std::size_t end = 0, pos = 0;
  // Walks forward because code points vary in length. Each one that is not white space moves end
  // past itself, so white space inside the text stays and only the tail is cut; text of nothing
  // but white space leaves end at 0.
  while (pos < s.size()) {
    std::size_t next = pos;
    auto c = auth_http::next_code_point(s, next);
    if (!c || !auth_http::is_unicode_white_space(*c)) end = next;
    pos = next;
  }
  return s.substr(0, end);
}

// A decimal floating-point number and nothing else (an optional leading "+").
std::optional<double> parse_float(std::string_view s) {
  // from_chars takes no leading plus, so it is removed here; the second test keeps "+-1" from then
  // reading as -1.
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    if (s.starts_with('-') || s.starts_with('+')) return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  // Trailing characters and values out of range are refused. "inf" and "nan" do read as numbers,
  // which is why callers test for finite values.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<std::uint32_t> parse_u32(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Digits alone can still exceed 4294967295; from_chars reports that as an error and the result
  // is empty.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Text ending in a line feed leaves start at the size, so no empty last line is added; empty
  // text gives no lines.
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    // A last line without a line feed keeps its carriage return.
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

std::string describe_exit_code(std::uint32_t code) {
  if (code & 0x80000000u) return fmt::format("exit code: {:#x}", code);
  return fmt::format("exit code: {}", code);
}

std::expected<double, std::string> parse_probe_duration(std::string_view error_output) {
  const auto fail = [] { return std::unexpected(std::string(kDurationText)); };
  for (const auto& raw : split_lines(shell::valid_utf8(error_output))) {
    std::string_view line(raw);
    line.remove_prefix(skip_space(line, 0));
    if (!line.starts_with("Duration: ")) continue;
    // The first such line decides, whether or not it reads.
    std::string_view rest = line.substr(10);
    // "Duration: 00:01:30.50, start: 0.00" is cut at the comma to "00:01:30.50"; without a comma
    // the whole rest is taken.
    rest = trim(rest.substr(0, rest.find(',')));
    double parts[3];
    std::size_t count = 0, start = 0;
    while (count < 3) {
      std::size_t colon = rest.find(':', start);
      if (colon == std::string_view::npos) {
        // The last part needs no colon after it, but hours and minutes do, so "N/A" fails here at
        // the first part.
        if (count < 2) return fail();
        auto v = parse_float(rest.substr(start));
        if (!v) return fail();
        parts[count++] = *v;
        break;
      }
      auto v = parse_float(rest.substr(start, colon - start));
      if (!v) return fail();
      parts[count++] = *v;
      start = colon + 1;
    }
    // Hours, minutes and seconds: 00:01:30.50 gives 60 + 0 + 30.5 = 90.5.
    const double duration = (parts[1] * 60 + parts[0] * 3600) + parts[2];
    // This keeps the promise of VideoProbe that the duration is finite and above 0; the second
    // test also refuses negative parts that outweigh the others.
    if (!std::isfinite(duration) || !(duration > 0)) return fail();
    return duration;
  }
  return fail();
}

std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> parse_probe_dimensions(std::string_view output) {
  const auto fail = [] { return std::unexpected(std::string(kDimensionsText)); };
  for (const auto& raw : split_lines(shell::valid_utf8(output))) {
    std::string_view line(raw);
    // The first header for stream 0 decides: "#dimensions 0: 1920x1080" leaves "1920x1080", split
    // at the x. If it does not read, later lines are not tried.
    if (!line.starts_with("#dimensions 0:")) continue;
    std::string_view rest = trim(line.substr(14));
    std::size_t x = rest.find('x');
    if (x == std::string_view::npos) return fail();
    auto w = parse_u32(rest.substr(0, x));
    auto h = parse_u32(rest.substr(x + 1));
    if (!w || !h || *w == 0 || *h == 0) return fail();
    return std::pair{*w, *h};
  }
  return fail();
}

// The ratio is applied before the turn because it stretches the stored width: 1440 x 1080 with 4/3
// becomes 1920 x 1080, and a quarter turn then makes it 1080 x 1920. A ratio or rotation that is
// absent or unreadable leaves the size as it was.
std::pair<std::uint32_t, std::uint32_t> displayed_size(std::pair<std::uint32_t, std::uint32_t> stored,
                                                       std::string_view output, std::string_view error_output) {
  auto [w, h] = stored;
  for (const auto& raw : split_lines(shell::valid_utf8(output))) {
    std::string_view line(raw);
    if (!line.starts_with("#sar 0:")) continue;
    std::string_view rest = trim(line.substr(7));
    std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) break;
    auto num = parse_u32(rest.substr(0, slash));
    auto den = parse_u32(rest.substr(slash + 1));
    if (!num || !den || *num == 0 || *den == 0 || *num == *den) break;
    // Computed in double, so the product cannot wrap as 32-bit integers would: 720 with 64/45
    // gives 1024.
    const double shown = std::round(static_cast<double>(w) * *num / *den);
    // A ratio that would make the width vanish or overflow is not believed.
    if (shown >= 1 && shown <= std::numeric_limits<std::uint32_t>::max()) w = static_cast<std::uint32_t>(shown);
    break;
  }
  // "displaymatrix: rotation of -90.00 degrees" under the first video stream of the input.
  for (const auto& raw : split_lines(shell::valid_utf8(error_output))) {
    std::string_view line = trim(raw);
    // The summary of the output can name a rotation too; stopping here keeps the search within the
    // input's part.
    if (line.starts_with("Output #") || line.starts_with("Stream mapping:")) break;
    constexpr std::string_view kRotation = "displaymatrix: rotation of ";
    if (!line.starts_with(kRotation)) continue;
    std::string_view rest = line.substr(kRotation.size());
    std::size_t space = rest.find(' ');
    if (space == std::string_view::npos || rest.substr(space) != " degrees") break;
    std::string_view number = rest.substr(0, space);
    // The direction of the turn does not matter for the size, so -90 and 90 are treated alike.
    const bool negative = number.starts_with('-');
    if (negative) number.remove_prefix(1);
    auto degrees = parse_float(number);
    if (!degrees || !std::isfinite(*degrees)) break;
    const long quarter = std::lround(*degrees / 90.0);
    // Half a degree of slack is allowed around an odd number of quarters: 270 gives 3 and swaps,
    // 180 gives 2 and does not. 45 rounds to 1 but lies 45 degrees off, so it leaves the size
    // alone.
    if (std::abs(*degrees - quarter * 90.0) < 0.5 && quarter % 2 != 0) std::swap(w, h);
    break;
  }
  return {w, h};
}

}  // namespace video_inference
