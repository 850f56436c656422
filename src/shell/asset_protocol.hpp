// Local files for the page on the asset scheme, within the asset scope, with
// Range support so videos seek without being read whole.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "shell/app_protocol.hpp"
#include "shell/context.hpp"
#include "shell/paths.hpp"
#include "shell/unique_fd.hpp"

namespace shell {

// "%XY" escapes decoded (GLib's unescaping); nothing when an escape is
// malformed or stands for a NUL byte.
std::optional<std::string> percent_decode(std::string_view text);

struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // inclusive
};
struct NoRange {};
struct BadRange {};
// A Range header as RFC 9110 reads it: of a "bytes=" list (blanks and empty
// elements allowed) the first satisfiable range, an open end or a suffix
// resolved against size; BadRange when none is satisfiable (416). A header of
// another unit or with a malformed element is ignored (NoRange: the whole file).
std::variant<NoRange, ByteRange, BadRange> parse_range(std::string_view header, std::uint64_t size);

// Largest body one Range answer carries; the player asks again for the rest.
inline constexpr std::uint64_t kMaxRangeChunk = 8ull << 20;

// The asset scope as served: the configured lists, with `asset_never` denied
// too and an entry that names no folder ("*/**") narrowed to the user's picks.
bool asset_allowed(const Context& context, const PathResolver& paths, const std::filesystem::path& path);

// `uri_path` is the request path ("/%2Fhome%2Fu%2Fv.mp4" or "/home/u/v.mp4").
// Small bodies are read into `body`; whole-file answers set `stream_fd` instead:
// the file as it was opened after the check (its real path, no link on the way).
struct AssetResponse {
  ProtocolResponse response;
  UniqueFd stream_fd;
  std::uint64_t stream_length = 0;
};
AssetResponse serve_asset_request(const Context& context, const PathResolver& paths, std::string_view uri_path,
                                  std::optional<std::string_view> range_header);

}  // namespace shell
