/*
 * Parses and writes JSON under size and depth limits, returning refusals as text.
 * parse_json_bounded has sax_parse_bounded drive a TreeBuilder, which fills the result and
 * remembers why the reader stopped. dump_json_bounded first measures the value with
 * json_deeper_than, because a value built in code never passed the parser's depth check.
 */
#include "shell/json.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

namespace shell {
namespace {

// The library's own tree builder, keeping the reader's first error text.
class TreeBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit TreeBuilder(Json& result) : dom_(result, /*allow_exceptions=*/false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) { return dom_.number_float(v, s); }
  bool string(string_t& v) { return dom_.string(v); }
  bool binary(binary_t& v) { return dom_.binary(v); }
  bool key(string_t& v) { return dom_.key(v); }
  bool start_object(std::size_t n) { return dom_.start_object(n); }
  bool end_object() { return dom_.end_object(); }
  bool start_array(std::size_t n) { return dom_.start_array(n); }
  bool end_array() { return dom_.end_array(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
    // The library's description without its "[json.exception…]" tag.
    std::string_view what = e.what();
    // Cuts through the first "] ": for "[x] bad" end is 2, so 4 characters go and "bad" is left.
    if (const auto end = what.find("] "); what.starts_with("[") && end != std::string_view::npos)
      what.remove_prefix(end + 2);
    error_ = fmt::format("invalid JSON at byte {}: {}", position, what);
    // Stops the reader without telling dom_, so the result may be half built; parse_json_bounded
    // then returns the error instead.
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  std::string error_;
};

}  // namespace

std::string json_too_deep(std::size_t max_depth) { return fmt::format("JSON nested deeper than {} levels", max_depth); }

std::string json_too_large(std::size_t max_bytes) { return fmt::format("JSON text larger than {} bytes", max_bytes); }

// Matches the opening words written by json_too_deep and json_too_large, so a change of wording
// there must be made here too.
bool json_over_limit(std::string_view refusal) {
  return refusal.starts_with("JSON nested deeper than ") || refusal.starts_with("JSON text larger than ");
}

std::expected<Json, std::string> parse_json_bounded(std::string_view text, const JsonLimit& limit) {
  Json result;
  TreeBuilder builder(result);
  auto ok = sax_parse_bounded(text, limit, builder);
  if (!ok) return std::unexpected(std::move(ok.error()));
  if (!*ok) return std::unexpected(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  return result;
}

// The stack of open containers lives on the heap. With max_depth 1, [1] passes since scalars add
// no level, while [[1]] pushes its inner array at depth 2 and returns true.
bool json_deeper_than(const Json& value, std::size_t max_depth) {
  // Each entry: a container and its depth (the top value is level 1).
  std::vector<std::pair<const Json*, std::size_t>> open{{&value, 1}};
  while (!open.empty()) {
    // Copied out, since pop_back destroys the entry.
    auto [node, depth] = open.back();
    open.pop_back();
    if (!node->is_structured()) continue;
    if (depth > max_depth) return true;
    for (const auto& child : *node)
      if (child.is_structured()) open.emplace_back(&child, depth + 1);
  }
  return false;
}

// Measures against kMaxJsonDepth, so a value parsed under a larger max_depth can still be refused
// here.
std::expected<std::string, std::string> dump_json_bounded(const Json& value, bool ensure_ascii) {
  if (json_deeper_than(value)) return std::unexpected(json_too_deep());
  return value.dump(-1, ' ', ensure_ascii, Json::error_handler_t::replace);
}

}  // namespace shell
