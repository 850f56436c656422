/*
 * Reads the records of page calls from JSON, from an object with named keys and, for some records,
 * from an array by position. Plain records run a FieldReader chain, whose order decides which of
 * several faults is reported, and finish returns either the record or that first fault. The upload
 * record has its own table-driven path, because there a wrong type must be reported ahead of a
 * missing field. Defaults come from the record's member initialisers, so a reader that skips a
 * field leaves the default standing.
 */
#include "commands/command_records.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>

namespace commands {

using shell::Json;

std::expected<StoreAuthTokensRequest, std::string> ValueReader<StoreAuthTokensRequest>::read(const Json& value) {
  // Tested before the FieldReader runs: a lookup in a non-object finds nothing, so a plain string
  // would otherwise be reported as a missing `token` field.
  if (!value.is_object()) return std::unexpected(invalid_type(value, "struct StoreAuthTokensRequest"));
  StoreAuthTokensRequest r;
  FieldReader f(value);
  // The two tokens must be present strings, and null fails for them as "invalid type: null,
  // expected a string". The other three are optional types, so null or absence leaves them empty.
  f.read("token", r.token)
      .read("refreshToken", r.refresh_token)
      .read("userId", r.user_id)
      .read("email", r.email)
      .read("apiBaseUrl", r.api_base_url);
  return f.finish(std::move(r));
}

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
  // The body may be any JSON type and is kept unconverted. requiresAuth stays true when skipped,
  // but a value such as "false" in quotes still fails as a type mismatch.
  f.read("apiBaseUrl", r.api_base_url)
      .read("endpoint", r.endpoint)
      .read("method", r.method)
      .read("body", r.body)
      .read_or_keep("requiresAuth", r.requires_auth);
  return f.finish(std::move(r));
}

std::expected<OfflineSqlStatement, std::string> ValueReader<OfflineSqlStatement>::read(const Json& value) {
  OfflineSqlStatement r;
  // Also accepted: the pair [query, values], values possibly null.
  if (value.is_array() && value.size() == 2) {
    // Unlike the values, the query may not be null. Its failure text names no position in the
    // pair.
    auto query = read_value<std::string>(value[0]);
    if (!query) return std::unexpected(query.error());
    r.query = std::move(*query);
    if (!value[1].is_null()) {
      auto values = read_value<std::vector<Json>>(value[1]);
      if (!values) return std::unexpected(values.error());
      r.values = std::move(*values);
    }
    return r;
  }
  // Arrays of any length other than two also arrive here and are reported as a sequence.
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
  // Null leaves `out` untouched, and an error from an earlier element blocks the read, so the
  // caller can run its reads in a row and still report the first failure.
  if (error || value.is_null()) return !error;
  auto read = read_value<T>(value);
  if (read)
    out = *read;
  else
    error = std::move(read.error());
  return !error;
}

}  // namespace

std::expected<FrameExtractOpts, std::string> ValueReader<FrameExtractOpts>::read(const Json& value) {
  FrameExtractOpts r;
  // Also accepted: the five members as an array in their declaration order.
  if (value.is_array()) {
    // The length is judged before any element is read, so a short array with wrong types reports
    // its length.
    if (value.size() != 5)
      return std::unexpected("invalid length " + std::to_string(value.size()) +
                             ", expected struct FrameExtractOpts with 5 elements");
    std::optional<std::string> error;
    // Each position must be there, with null standing for a default: [null, 60, null, null, null]
    // changes only max_frames.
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
  // Every member may be left out, so {} gives all the defaults; a value that is present with the
  // wrong type still fails.
  f.read_or_keep("samplesPerSecond", r.samples_per_second)
      .read_or_keep("maxFrames", r.max_frames)
      .read_or_keep("inputSize", r.input_size)
      .read_or_keep("scoreThreshold", r.score_threshold)
      .read_or_keep("motionProbes", r.motion_probes);
  return f.finish(std::move(r));
}

namespace {

// The upload request's fields in their order: the order of the array form and
// of the presence test.
enum UploadField { kApiBaseUrl, kLocalVideoPath, kFileName, kClientUploadId, kHorseId, kDirection, kGait, kFps };
// Must keep the order of UploadField: a key's index in this table is used as its field number, so
// swapping two names would store values in the wrong members.
constexpr std::string_view kUploadFields[] = {"apiBaseUrl", "localVideoPath", "fileName", "clientUploadId",
                                              "horseId",    "direction",      "gait",     "fps"};
constexpr std::size_t kUploadFieldCount = std::size(kUploadFields);

// Maps the six text fields to their members so one branch can read them all. For apiBaseUrl and
// fps it returns null, and read_upload_field handles those two before it gets here.
std::string* upload_text(UploadAnalysisVideoRequest& r, std::size_t field) {
  switch (field) {
    case kLocalVideoPath:
      return &r.local_video_path;
    case kFileName:
      return &r.file_name;
    case kClientUploadId:
      return &r.client_upload_id;
    case kHorseId:
      return &r.horse_id;
    case kDirection:
      return &r.direction;
    case kGait:
      return &r.gait;
    default:
      return nullptr;
  }
}

// Returns the failure text, or nothing once the value is stored. `field` must be below
// kUploadFieldCount, because the last branch dereferences the pointer from upload_text. Null is
// accepted for apiBaseUrl and fps only.
std::optional<std::string> read_upload_field(UploadAnalysisVideoRequest& r, std::size_t field, const Json& value) {
  if (field == kApiBaseUrl) {
    auto v = read_value<std::optional<std::string>>(value);
    if (!v) return v.error();
    r.api_base_url = std::move(*v);
  } else if (field == kFps) {
    auto v = read_value<std::optional<double>>(value);
    if (!v) return v.error();
    r.fps = *v;
  } else {
    auto v = read_value<std::string>(value);
    if (!v) return v.error();
    *upload_text(r, field) = std::move(*v);
  }
  return std::nullopt;
}

}  // namespace

std::expected<UploadAnalysisVideoRequest, std::string> ValueReader<UploadAnalysisVideoRequest>::read(
    const Json& value) {
  UploadAnalysisVideoRequest r;
  if (value.is_array()) {
    const std::size_t n = value.size();
    // Elements are read before the length is judged, so [null, 5] fails on the integer 5 and not
    // on its length of 2. Elements past the eighth are not read; they only count towards the
    // length.
    for (std::size_t i = 0; i < std::min(n, kUploadFieldCount); ++i) {
      if (auto fault = read_upload_field(r, i, value[i])) return std::unexpected(std::move(*fault));
    }
    // Even a trailing fps cannot be left off in the array form; it has to be sent as null.
    if (n < kUploadFieldCount) {
      return std::unexpected(
          fmt::format("invalid length {}, expected struct UploadAnalysisVideoRequest with 8 elements", n));
    }
    if (n > kUploadFieldCount)
      return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", n));
    return r;
  }
  if (!value.is_object()) return std::unexpected(invalid_type(value, "struct UploadAnalysisVideoRequest"));
  // The object's keys come in byte order; the first value of a wrong type wins
  // over any field that is missing.
  bool present[kUploadFieldCount] = {};
  for (const auto& [key, item] : value.items()) {
    const auto* at = std::find(std::begin(kUploadFields), std::end(kUploadFields), key);
    // Keys outside the table are ignored, whatever their value.
    if (at == std::end(kUploadFields)) continue;
    const auto field = static_cast<std::size_t>(at - std::begin(kUploadFields));
    if (auto fault = read_upload_field(r, field, item)) return std::unexpected(std::move(*fault));
    present[field] = true;
  }
  // Relies on the enum keeping the two optional fields at its ends, so this range is exactly the
  // required ones. The first missing field in enum order is named, while {"fps": "x"} has already
  // failed on its type.
  for (std::size_t field = kLocalVideoPath; field <= kGait; ++field) {
    if (!present[field]) return std::unexpected(missing_field(kUploadFields[field]));
  }
  return r;
}

}  // namespace commands
