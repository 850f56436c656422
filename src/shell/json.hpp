// The JSON value type every module shares, and the reading of JSON that comes
// from outside the host (the page's call arguments and event payloads).
#pragma once
#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace shell {
using Json = nlohmann::json;

// The deepest nesting of arrays and objects taken from outside. The page's
// deepest arguments are a few levels; copying, comparing and writing a JSON
// value recurse once per level, so a value thousands of levels deep would
// overflow the stack of whichever thread touched it next.
inline constexpr std::size_t kMaxJsonDepth = 128;

// Parses one JSON text. Refuses a syntax error ("invalid JSON at byte N: why")
// and, as soon as the parser reaches it, nesting deeper than `max_depth`
// ("JSON nested deeper than N levels"), so no deep value is ever built.
std::expected<Json, std::string> parse_json_bounded(std::string_view text, std::size_t max_depth = kMaxJsonDepth);
// The refusal of nesting deeper than `max_depth`.
std::string json_too_deep(std::size_t max_depth = kMaxJsonDepth);
}  // namespace shell
