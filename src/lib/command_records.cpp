/*
 * Turns JSON arguments into the typed request records that the command bodies take. Each reader
 * checks the shape of the value, fills a default-constructed record, and returns either that
 * record or a failure text. Object input goes through one FieldReader chain that pairs the
 * camelCase keys with the record's members, and its closing finish call yields the result. Two of
 * the records can also arrive as arrays, which are read by position with read_value instead. The
 * readers share no state, so calls don't depend on one another.
 */
#include "lib/command_records.hpp"

#include <optional>
#include <string>

namespace lib {

using shell::Json;

std::expected<StoreAuthTokensRequest, std::string> ValueReader<StoreAuthTokensRequest>::read(const Json& value) {
  if (!value.is_object()) return std::unexpected(invalid_type(value, "struct StoreAuthTokensRequest"));
  StoreAuthTokensRequest r;
  FieldReader f(value);
  // No read is checked on its own here; the chain's outcome surfaces only through finish, so the
  // record must not be returned directly.
  f.read("token", r.token)
      .read("refreshToken", r.refresh_token)
      .read("userId", r.user_id)
      .read("email", r.email)
      .read("apiBaseUrl", r.api_base_url);
  return f.finish(std::move(r));
}

// The get, refresh and start-scheduler account commands all take this record, so a key changed
// here changes all three.
std::expected<GetAuthTokenRequest, std::string> ValueReader<GetAuthTokenRequest>::read(const Json& value) {
  if (!value.is_object()) return std::unexpected(invalid_type(value, "struct GetAuthTokenRequest"));
  GetAuthTokenRequest r;
  FieldReader f(value);
  f.read("apiBaseUrl", r.api_base_url);
  return f.finish(std::move(r));
}

std::expected<ApiRequest, std::string> ValueReader<ApiRequest>::read(const Json& value) {
  if (!value.is_object()) return std::unexpected(invalid_type(value, "struct ApiRequest"));
  ApiRequest r;
  FieldReader f(value);
  f.read("apiBaseUrl", r.api_base_url)
      .read("endpoint", r.endpoint)
      .read("method", r.method)
      .read("body", r.body)
      .read_or_keep("requiresAuth", r.requires_auth);
  return f.finish(std::move(r));
}

// An array of any other length than two falls through to the object check and is refused there as
// an invalid type.
std::expected<OfflineSqlStatement, std::string> ValueReader<OfflineSqlStatement>::read(const Json& value) {
  OfflineSqlStatement r;
  // Also accepted: the pair [query, values], values possibly null.
  if (value.is_array() && value.size() == 2) {
    auto query = read_value<std::string>(value[0]);
    if (!query) return std::unexpected(query.error());
    r.query = std::move(*query);
    // With null here the list stays as the record was built, so ["SELECT 1", null] gives the query
    // alone.
    if (!value[1].is_null()) {
      auto values = read_value<std::vector<Json>>(value[1]);
      if (!values) return std::unexpected(values.error());
      r.values = std::move(*values);
    }
    return r;
  }
  if (!value.is_object()) return std::unexpected(invalid_type(value, "struct OfflineSqlStatement"));
  FieldReader f(value);
  // A missing or null values list means "no values".
  f.read("query", r.query).read_or_keep("values", r.values);
  return f.finish(std::move(r));
}

namespace {

// One positional member of the array form; null keeps the default.
template <class T>
bool read_element(const Json& value, T& out, std::optional<std::string>& error) {
  // Once an error is set, later elements are skipped, so the caller reports the first failure in
  // array order.
  if (error || value.is_null()) return !error;
  auto read = read_value<T>(value);
  if (read) out = *read;
  else error = std::move(read.error());
  return !error;
}

}  // namespace

std::expected<FrameExtractOpts, std::string> ValueReader<FrameExtractOpts>::read(const Json& value) {
  FrameExtractOpts r;
  // Also accepted: the five members as an array in their declaration order.
  if (value.is_array()) {
    if (value.size() != 5)
      return std::unexpected("invalid length " + std::to_string(value.size()) +
                             ", expected struct FrameExtractOpts with 5 elements");
    std::optional<std::string> error;
    // Position alone picks the member, so these indexes must keep their order. For [null, 30,
    // null, null, null] only max_frames is set, to 30. The return values can be ignored because
    // error carries the outcome.
    read_element(value[0], r.samples_per_second, error);
    read_element(value[1], r.max_frames, error);
    read_element(value[2], r.input_size, error);
    read_element(value[3], r.score_threshold, error);
    read_element(value[4], r.motion_probes, error);
    if (error) return std::unexpected(*error);
    return r;
  }
  if (!value.is_object()) return std::unexpected(invalid_type(value, "struct FrameExtractOpts"));
  FieldReader f(value);
  f.read_or_keep("samplesPerSecond", r.samples_per_second)
      .read_or_keep("maxFrames", r.max_frames)
      .read_or_keep("inputSize", r.input_size)
      .read_or_keep("scoreThreshold", r.score_threshold)
      .read_or_keep("motionProbes", r.motion_probes);
  return f.finish(std::move(r));
}

std::expected<UploadAnalysisVideoRequest, std::string> ValueReader<UploadAnalysisVideoRequest>::read(
    const Json& value) {
  if (!value.is_object()) return std::unexpected(invalid_type(value, "struct UploadAnalysisVideoRequest"));
  UploadAnalysisVideoRequest r;
  FieldReader f(value);
  f.read("apiBaseUrl", r.api_base_url)
      .read("localVideoPath", r.local_video_path)
      .read("fileName", r.file_name)
      .read("clientUploadId", r.client_upload_id)
      .read("horseId", r.horse_id)
      .read("direction", r.direction)
      .read("gait", r.gait)
      .read("fps", r.fps);
  return f.finish(std::move(r));
}

}  // namespace lib
