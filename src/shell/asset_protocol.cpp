/*
 * Turns a request for a local file into a response. The path is unescaped, resolved to its real
 * location, judged against the scope and only then opened, and later steps work on that one
 * descriptor. A satisfiable Range header yields a bounded body held in memory, while a request
 * without one hands the open descriptor to the caller for streaming. Failures become plain-text
 * answers with a status, so the caller has no separate error path.
 */
#include "shell/asset_protocol.hpp"

#include <fmt/format.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <limits>
#include <optional>

#include "shell/path_rules.hpp"
#include "shell/scope.hpp"
#include "shell/text.hpp"

namespace shell {
namespace fs = std::filesystem;

std::optional<std::string> percent_decode(std::string_view text) {
  // GLib reads up to a terminating NUL, which a string_view does not promise, hence the copy.
  const std::string copy(text);
  char* decoded = g_uri_unescape_string(copy.c_str(), nullptr);
  if (decoded == nullptr) return std::nullopt;
  std::string out(decoded);
  g_free(decoded);
  return out;
}

std::variant<NoRange, ByteRange, BadRange> parse_range(std::string_view header, std::uint64_t size) {
  // Digits only; a number past 64 bits is just very large.
  auto number = [](std::string_view digits, std::uint64_t& value) {
    // An empty number fails here, so a lone "-" makes the header malformed rather than a suffix of
    // zero bytes.
    if (digits.empty()) return false;
    for (char c : digits)
      if (c < '0' || c > '9') return false;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars leaves the value untouched on overflow, so the maximum is set by hand: as a last
    // position it is later clipped to size - 1, as a first position it lies past the end.
    if (ec == std::errc::result_out_of_range) value = std::numeric_limits<std::uint64_t>::max();
    return end == digits.data() + digits.size() || ec == std::errc::result_out_of_range;
  };
  header = shell::trim(header);
  constexpr std::string_view unit = "bytes=";
  // Another unit: ignored.
  if (header.size() < unit.size() || !shell::equals_ignoring_case(header.substr(0, unit.size()), unit))
    return NoRange{};
  std::optional<ByteRange> chosen;
  bool any = false;
  std::string_view list = header.substr(unit.size());
  while (true) {
    const auto comma = list.find(',');
    const std::string_view element = shell::trim(list.substr(0, comma));
    if (!element.empty()) {  // empty list elements are skipped
      any = true;
      const auto dash = element.find('-');
      if (dash == std::string_view::npos) return NoRange{};  // malformed: the whole header is ignored
      const auto first = shell::trim(element.substr(0, dash));
      const auto last = shell::trim(element.substr(dash + 1));
      std::uint64_t a = 0, b = 0;
      std::optional<ByteRange> range;
      if (first.empty()) {  // the last N bytes
        if (!number(last, b)) return NoRange{};
        // With size 1000, "-200" gives 800 to 999 and "-5000" gives 0 to 999. A suffix of 0 or an
        // empty file is well formed but unsatisfiable, and testing size first keeps size - 1 from
        // wrapping.
        if (b > 0 && size > 0) range = ByteRange{b >= size ? 0 : size - b, size - 1};
      } else {
        // A last position before the first, as in "9-5", counts as malformed and voids the whole
        // header.
        if (!number(first, a) || (!last.empty() && (!number(last, b) || b < a))) return NoRange{};
        if (a < size) range = ByteRange{a, last.empty() ? size - 1 : std::min(b, size - 1)};
      }
      // The loop goes on after a choice because a malformed element further along still voids the
      // header: "bytes=0-9,x" ends as NoRange.
      if (range && !chosen) chosen = range;  // one range is answered: the first satisfiable one
    }
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  if (!any) return NoRange{};
  // Well-formed elements were seen but none fits, for example "bytes=2000-" on 1000 bytes.
  if (!chosen) return BadRange{};
  return *chosen;
}

// Host secrets are refused before the configured lists are looked at. Anchored patterns are enough
// by themselves, while catch-all patterns count only for a path the user picked, and both passes
// apply the same deny list.
bool asset_allowed(const Context& context, const PathResolver& paths, const fs::path& path) {
  if (shell::is_host_secret(path, paths)) return false;
  std::vector<std::string> deny = context.asset_scope_deny;
  deny.insert(deny.end(), context.asset_never.begin(), context.asset_never.end());
  std::vector<std::string> anchored, catch_all;
  for (const auto& pattern : context.asset_scope_allow)
    (shell::is_catch_all(pattern, paths) ? catch_all : anchored).push_back(pattern);
  if (path_in_scope(path, anchored, deny, paths)) return true;
  // The callback is tested before the call because invoking an empty std::function throws.
  return !catch_all.empty() && context.user_picked && context.user_picked(path) &&
         path_in_scope(path, catch_all, deny, paths);
}

AssetResponse serve_asset_request(const Context& context, const PathResolver& paths, std::string_view uri_path,
                                  std::optional<std::string_view> range_header) {
  AssetResponse out;
  // Starts from a fresh response, so headers already added to `out` never reach an error answer.
  auto fail = [&](int status, std::string text) {
    AssetResponse refused;
    refused.response.status = status;
    refused.response.content_type = "text/plain";
    refused.response.body.assign(text.begin(), text.end());
    return refused;
  };
  auto unescaped = percent_decode(uri_path);
  if (!unescaped) return fail(400, "invalid path: a malformed or NUL escape");
  std::string decoded = std::move(*unescaped);
  if (auto bad = control_character_error(decoded)) return fail(400, *bad);
  // "/%2Fhome%2F…" decodes to "//home/…": one leading slash belongs to the URL.
  if (decoded.starts_with("//")) decoded.erase(0, 1);
  fs::path requested(decoded);
  auto refuse = [&] { return fail(403, fmt::format("asset protocol not configured to allow the path: {}", decoded)); };
  // An empty path is not absolute either, so it ends here with 403.
  if (!context.asset_protocol_enabled || !requested.is_absolute()) return refuse();
  // Judged and served in its real form, so a link cannot lead the check astray.
  std::error_code ec;
  fs::path path = fs::weakly_canonical(requested, ec);
  // When resolving fails, dot segments are folded by text alone, so the scope check still sees no
  // ".." to climb through.
  if (ec) path = requested.lexically_normal();
  // Comes before the open, so a path outside the scope gets 403 whether or not the file exists.
  if (!asset_allowed(context, paths, path)) return refuse();
  // Opened where it was judged, with no link on the way: a link swapped in
  // since is refused, and a FIFO or a device is no asset.
  auto opened = shell::open_resolved(path);
  if (!opened) return fail(404, fmt::format("asset not found: {}", decoded));
  struct stat st {};
  // Asks the open descriptor, not the path, so the size belongs to the very file that will be
  // read.
  if (::fstat(opened->get(), &st) != 0) return fail(404, fmt::format("asset not found: {}", decoded));
  const auto size = static_cast<std::uint64_t>(st.st_size);

  // Taken from the requested name, so a link's own extension decides the type, not its target's.
  out.response.content_type = content_type_for(decoded);
  out.response.headers.emplace_back("Accept-Ranges", "bytes");
  auto range = range_header ? parse_range(*range_header, size) : std::variant<NoRange, ByteRange, BadRange>(NoRange{});
  if (std::holds_alternative<BadRange>(range)) {
    out.response.status = 416;
    out.response.headers.emplace_back("Content-Range", fmt::format("bytes */{}", size));
    return out;
  }
  if (auto* r = std::get_if<ByteRange>(&range)) {
    // Both ends are inclusive, hence the - 1: "bytes=0-" on a 20 MiB file ends at 8388607, a
    // length of 8388608.
    std::uint64_t end = std::min(r->end, r->start + kMaxRangeChunk - 1);
    std::uint64_t length = end - r->start + 1;
    out.response.body.resize(length);
    std::uint64_t filled = 0;
    // pread may return fewer bytes than asked, so it repeats until the promised length is there; 0
    // means the file shrank meanwhile and fails the request.
    while (filled < length) {
      ssize_t n = ::pread(opened->get(), out.response.body.data() + filled, length - filled,
                          static_cast<off_t>(r->start + filled));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return fail(500, fmt::format("failed to read asset: {}", decoded));
      filled += static_cast<std::uint64_t>(n);
    }
    out.response.status = 206;
    out.response.headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", r->start, end, size));
    return out;
  }
  out.response.status = 200;
  // Ownership of the descriptor moves to the response, and the body stays empty.
  out.stream_fd = std::move(*opened);
  out.stream_length = size;
  return out;
}

}  // namespace shell
