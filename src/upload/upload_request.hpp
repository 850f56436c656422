// What one analysis upload is given: the page's request record, where its
// progress goes, and the time limits it runs under.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "auth_http/http_client.hpp"
#include "auth_http/refresh.hpp"
#include "commands/upload_record.hpp"
#include "local_files/policy.hpp"

namespace upload {

inline constexpr std::string_view kUploadProgressEvent = "analysis-upload-progress";

// The payload of one "analysis-upload-progress" event.
struct UploadProgress {
  std::string client_upload_id;
  std::uint64_t uploaded_bytes = 0;
  std::uint64_t total_bytes = 0;
  bool retrying = false;
};

using ProgressEmitter = std::function<void(const UploadProgress&)>;

// Fixed for the product; tests shorten the attempt limits.
struct UploadLimits {
  std::chrono::milliseconds session_connect_timeout{20'000};
  std::chrono::milliseconds session_request_timeout{60'000};
  // One block attempt may take attempt_base plus attempt_per_32k for every
  // whole 32,768 bytes of the block.
  std::chrono::milliseconds attempt_base{30'000};
  std::chrono::milliseconds attempt_per_32k{1'000};
  // The wait after failed attempt k is backoff_first * 2^(k-1).
  std::chrono::milliseconds backoff_first{1'000};
  // The direct upload has no overall limit: one that moves nothing for two
  // minutes (sending or awaiting the answer) is cut off rather than holding
  // the page's queue for ever; a slow link that still moves is left alone.
  auth_http::LowSpeedLimit direct_low_speed{.bytes_per_second = 1, .window = std::chrono::seconds(120)};
};

struct UploadEnv {
  auth_http::AuthEnv auth;  // version, clock, sleeper (back-off waits), blocking pool
  ProgressEmitter emit;
  UploadLimits limits;
  // The page names the file: only one this policy admits is sent (none: any regular file).
  std::optional<local_files::Policy> files;
  // True once the upload is to stop (its video is being deleted): no further
  // block, no completion call, so the back end never holds half a video.
  std::function<bool()> cancelled = [] { return false; };
};

// The failure of an upload that was stopped; the queue reads it as final.
inline constexpr std::string_view kUploadCancelledText =
    "The upload session was cancelled on this device: the video is being deleted.";

}  // namespace upload
