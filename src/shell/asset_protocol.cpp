#include "shell/asset_protocol.hpp"

#include <charconv>
#include <fmt/format.h>
#include <fstream>

#include "shell/scope.hpp"

namespace shell {
namespace fs = std::filesystem;

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex(text[i + 1]);
      int lo = hex(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::variant<NoRange, ByteRange, BadRange> parse_range(std::string_view h, std::uint64_t size) {
  auto trim = [](std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
  };
  h = trim(h);
  if (!h.starts_with("bytes=")) return NoRange{};
  h.remove_prefix(6);
  if (auto comma = h.find(','); comma != std::string_view::npos) h = h.substr(0, comma);
  h = trim(h);
  auto dash = h.find('-');
  if (dash == std::string_view::npos) return BadRange{};
  auto first = trim(h.substr(0, dash));
  auto last = trim(h.substr(dash + 1));
  auto number = [](std::string_view s, std::uint64_t& v) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && p == s.data() + s.size() && !s.empty();
  };
  std::uint64_t a = 0, b = 0;
  if (first.empty()) {  // suffix: the last N bytes
    if (!number(last, b) || b == 0 || size == 0) return BadRange{};
    return ByteRange{b >= size ? 0 : size - b, size - 1};
  }
  if (!number(first, a) || a >= size) return BadRange{};
  if (last.empty()) return ByteRange{a, size - 1};
  if (!number(last, b) || b < a) return BadRange{};
  return ByteRange{a, std::min(b, size - 1)};
}

bool asset_allowed(const Context& context, const PathResolver& paths, const fs::path& path) {
  std::vector<std::string> deny = context.asset_scope_deny;
  deny.insert(deny.end(), context.asset_never.begin(), context.asset_never.end());
  std::vector<std::string> anchored, catch_all;
  for (const auto& pattern : context.asset_scope_allow)
    (names_no_folder(pattern, paths) ? catch_all : anchored).push_back(pattern);
  if (path_in_scope(path, anchored, deny, paths)) return true;
  return !catch_all.empty() && context.user_picked && context.user_picked(path) &&
         path_in_scope(path, catch_all, deny, paths);
}

AssetResponse serve_asset_request(const Context& context, const PathResolver& paths, std::string_view uri_path,
                                  std::optional<std::string_view> range_header) {
  AssetResponse out;
  auto fail = [&](int status, std::string text) {
    out.response.status = status;
    out.response.content_type = "text/plain";
    out.response.body.assign(text.begin(), text.end());
    return out;
  };
  std::string decoded = percent_decode(uri_path);
  if (auto bad = control_character_error(decoded)) return fail(400, *bad);
  // "/%2Fhome%2F…" decodes to "//home/…": one leading slash belongs to the URL.
  if (decoded.starts_with("//")) decoded.erase(0, 1);
  fs::path requested(decoded);
  auto refuse = [&] { return fail(403, fmt::format("asset protocol not configured to allow the path: {}", decoded)); };
  if (!context.asset_protocol_enabled || !requested.is_absolute()) return refuse();
  // Judged and served in its real form, so a link cannot lead the check astray.
  std::error_code ec;
  fs::path path = fs::weakly_canonical(requested, ec);
  if (ec) path = requested.lexically_normal();
  if (!asset_allowed(context, paths, path)) return refuse();
  if (!fs::is_regular_file(path, ec)) return fail(404, fmt::format("asset not found: {}", decoded));
  auto size = fs::file_size(path, ec);
  if (ec) return fail(404, fmt::format("asset not found: {}", decoded));

  out.response.content_type = content_type_for(decoded);
  out.response.headers.emplace_back("Accept-Ranges", "bytes");
  auto range = range_header ? parse_range(*range_header, size) : std::variant<NoRange, ByteRange, BadRange>(NoRange{});
  if (std::holds_alternative<BadRange>(range)) {
    out.response.status = 416;
    out.response.headers.emplace_back("Content-Range", fmt::format("bytes */{}", size));
    return out;
  }
  if (auto* r = std::get_if<ByteRange>(&range)) {
    std::uint64_t end = std::min(r->end, r->start + kMaxRangeChunk - 1);
    std::uint64_t length = end - r->start + 1;
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(r->start));
    out.response.body.resize(length);
    in.read(reinterpret_cast<char*>(out.response.body.data()), static_cast<std::streamsize>(length));
    if (!in) return fail(500, fmt::format("failed to read asset: {}", decoded));
    out.response.status = 206;
    out.response.headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", r->start, end, size));
    return out;
  }
  out.response.status = 200;
  out.stream_path = path;
  out.stream_length = size;
  return out;
}

}  // namespace shell
