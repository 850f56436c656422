// The records that page calls carry as arguments, with their readers: fields
// under their camelCase names, nullable fields also allowed absent.
#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/args.hpp"
#include "commands/upload_record.hpp"
#include "shell/command_failed.hpp"
#include "shell/json.hpp"

namespace commands {

// What every command body answers: the JSON value for the page, or the failure text.
using CommandResult = std::expected<shell::Json, std::string>;

// How a body that waits (for the refresh lock, the back end) answers: once,
// from a task-runtime thread, after the body itself has returned.
using CommandDone = std::function<void(CommandResult)>;

// The answer to a call whose body ended by throwing: the call must not hang.
using shell::command_failed;

struct StoreAuthTokensRequest {
  std::string token;
  std::string refresh_token;
  std::optional<std::string> user_id;
  std::optional<std::string> email;
  std::optional<std::string> api_base_url;
};

struct GetAuthTokenRequest {
  std::optional<std::string> api_base_url;
};

struct ApiRequest {
  std::optional<std::string> api_base_url;
  std::string endpoint;
  std::string method;
  std::optional<shell::Json> body;  // absent and null both mean no body
  bool requires_auth = true;        // absent or null counts as true
};

struct OfflineSqlStatement {
  std::string query;
  std::vector<shell::Json> values;  // bound by their JSON type
};

// Options of the video check; an absent or null member keeps its default.
struct FrameExtractOpts {
  float samples_per_second = 3.0f;
  std::uint32_t max_frames = 120;
  std::uint32_t input_size = 384;
  float score_threshold = 0.45f;
  std::uint32_t motion_probes = 0;
};

// UploadAnalysisVideoRequest (commands/upload_record.hpp) is read by the order
// rules of the upload command: keys in byte order for their types first, then
// the required fields for presence; or an array of eight.

#define VELMORA_RECORD_READER(T)                                   \
  template <>                                                      \
  struct ValueReader<T> {                                          \
    static std::expected<T, std::string> read(const shell::Json&); \
  }
VELMORA_RECORD_READER(StoreAuthTokensRequest);
VELMORA_RECORD_READER(GetAuthTokenRequest);
VELMORA_RECORD_READER(ApiRequest);
VELMORA_RECORD_READER(OfflineSqlStatement);
VELMORA_RECORD_READER(FrameExtractOpts);
VELMORA_RECORD_READER(UploadAnalysisVideoRequest);
#undef VELMORA_RECORD_READER

}  // namespace commands
