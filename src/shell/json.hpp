// The JSON value type every module shares, and the one reader of JSON that
// comes from outside the host: the page's calls, back-end replies, update
// manifests, the crash record, sign-in callbacks, tokens and single-instance
// messages. Everything else reads JSON through parse_json_bounded or
// sax_parse_bounded; tests/host/shell/json_reader_test.cpp fails on any other
// call of the library's reader in src/.
#pragma once
#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace shell {
using Json = nlohmann::json;

// The deepest nesting of arrays and objects taken from outside. The host's
// deepest documents are a few levels; copying, comparing and writing a JSON
// value recurse once per level, so a value thousands of levels deep would
// overflow the stack of whichever thread touched it next.
inline constexpr std::size_t kMaxJsonDepth = 128;

// How large and how deep one JSON text of a kind may be.
struct JsonLimit {
  std::size_t max_bytes;
  std::size_t max_depth = kMaxJsonDepth;
};

// The size limits of every kind of JSON the host reads, in one place. A tree
// takes several times its text in memory, so each limit sits a good way above
// the largest real document of its kind and far below what would swell the host.
namespace json_limits {
inline constexpr std::size_t kKiB = 1024;
inline constexpr std::size_t kMiB = 1024 * kKiB;
// A page call's arguments: the offline store's replacement of a whole
// collection and the caches' text files are the largest (the bridge's body limit).
inline constexpr JsonLimit kPageCall{64 * kMiB};
// A back-end reply handed to the page (lists, an analysis with its result).
inline constexpr JsonLimit kApiReply{32 * kMiB};
// The upload road's replies: a session with its block list, a completion.
inline constexpr JsonLimit kUploadReply{4 * kMiB};
// The token refresh reply and a token's payload: a few kilobytes.
inline constexpr JsonLimit kTokenReply{256 * kKiB};
// The stored token record (the host's own file).
inline constexpr JsonLimit kTokenRecord{256 * kKiB};
// The update manifest: a version, notes and one entry per platform.
inline constexpr JsonLimit kUpdateManifest{1 * kMiB};
// The crash record: one location of at most a few thousand characters.
inline constexpr JsonLimit kCrashRecord{64 * kKiB};
// A second launch's command line (the socket's own message limit).
inline constexpr JsonLimit kInstanceMessage{1 * kMiB};
// A sign-in callback's body or its user member.
inline constexpr JsonLimit kSignInCallback{64 * kKiB};
// The host's own small documents read back: the frame cache's manifest, the
// check's progress messages, deep-link lists.
inline constexpr JsonLimit kHostDocument{1 * kMiB};
}  // namespace json_limits

// The refusals: nesting deeper than `max_depth` ("JSON nested deeper than N
// levels") and a text larger than `max_bytes` ("JSON text larger than N bytes").
std::string json_too_deep(std::size_t max_depth = kMaxJsonDepth);
std::string json_too_large(std::size_t max_bytes);
// Whether a refusal of the reader is one of those two, not a syntax error.
bool json_over_limit(std::string_view refusal);

// Passes every event of the library's SAX reader on to `Inner`, and stops the
// reader at the first array or object nested deeper than the limit.
template <class Inner>
class DepthBoundSax {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  DepthBoundSax(Inner& inner, std::size_t max_depth) : inner_(inner), max_(max_depth) {}

  bool null() { return inner_.null(); }
  bool boolean(bool v) { return inner_.boolean(v); }
  bool number_integer(number_integer_t v) { return inner_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) { return inner_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) { return inner_.number_float(v, s); }
  bool string(string_t& v) { return inner_.string(v); }
  bool binary(binary_t& v) { return inner_.binary(v); }
  bool key(string_t& v) { return inner_.key(v); }
  bool start_object(std::size_t n) { return open() && inner_.start_object(n); }
  bool end_object() { return close() && inner_.end_object(); }
  bool start_array(std::size_t n) { return open() && inner_.start_array(n); }
  bool end_array() { return close() && inner_.end_array(); }
  bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& e) {
    return inner_.parse_error(position, token, e);
  }

  bool too_deep() const { return too_deep_; }

 private:
  bool open() {
    if (++depth_ <= max_) return true;
    too_deep_ = true;
    return false;
  }
  bool close() {
    --depth_;
    return true;
  }

  Inner& inner_;
  std::size_t max_;
  std::size_t depth_ = 0;
  bool too_deep_ = false;
};

// Runs the library's strict reader over `text` with `sax` receiving its events,
// within `limit`: a refusal when the text is too large (before any reading) or
// too deep (as soon as the reader gets there), else what the reader returned.
// Exceptions the handler throws pass through.
template <class Sax>
std::expected<bool, std::string> sax_parse_bounded(std::string_view text, const JsonLimit& limit, Sax& sax) {
  if (text.size() > limit.max_bytes) return std::unexpected(json_too_large(limit.max_bytes));
  DepthBoundSax<Sax> bound(sax, limit.max_depth);
  const bool ok = Json::sax_parse(text.begin(), text.end(), &bound, Json::input_format_t::json, /*strict=*/true,
                                  /*ignore_comments=*/false);
  if (bound.too_deep()) return std::unexpected(json_too_deep(limit.max_depth));
  return ok;
}

// Parses one JSON text within `limit`. Refuses a syntax error ("invalid JSON
// at byte N: why"), a text too large and nesting too deep, so no deep or huge
// value is ever built.
std::expected<Json, std::string> parse_json_bounded(std::string_view text, const JsonLimit& limit);

// Whether `value` nests deeper than `max_depth`, found without recursion.
bool json_deeper_than(const Json& value, std::size_t max_depth = kMaxJsonDepth);

// `value` as compact text (invalid UTF-8 replaced), or the refusal of a value
// nested deeper than kMaxJsonDepth: the writer recurses once per level.
std::expected<std::string, std::string> dump_json_bounded(const Json& value, bool ensure_ascii = false);
}  // namespace shell
