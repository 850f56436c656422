// The resumable upload of one analysis video: an upload session at the back
// end, each missing block put straight into blob storage with its MD5
// checksum, time limits and retries, progress events, and the completion call.
// The back end's session reply decides what is resumed; nothing is kept here.
#pragma once
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "auth_http/auth_state.hpp"
#include "shell/json.hpp"
#include "shell/unique_fd.hpp"
#include "upload/upload_request.hpp"

namespace upload {

inline constexpr std::string_view kBlobApiVersion = "2023-11-03";
inline constexpr int kBlockAttempts = 6;

// A JSON value when the upload is finished (the completion call's answer, or
// `UploadQueuedResult` for a session that was complete already); no value when
// the back end has no upload sessions (the caller falls back); or the failure.
// `video` is the file opened when the upload began; its blocks are read from
// that descriptor alone.
using ResumableResult = std::expected<std::optional<shell::Json>, std::string>;

asio::awaitable<ResumableResult> upload_video_resumable(UploadEnv env, auth_http::AuthState state,
                                                        std::string api_base_url,
                                                        commands::UploadAnalysisVideoRequest request,
                                                        std::uint64_t file_size,
                                                        std::shared_ptr<const shell::UniqueFd> video);

// The event payload; `uploadedBytes` never above `totalBytes`.
shell::Json upload_progress_json(const UploadProgress& progress);

// Standard padded Base64 of the MD5 digest of `bytes` (24 characters).
std::string block_checksum(std::string_view bytes);

// The signed URL with "comp=block&blockid=…" appended to its query; the failure
// is the URL parser's description.
std::expected<std::string, std::string> block_put_url(std::string_view upload_url, std::string_view block_id);

// application/x-www-form-urlencoded serialisation of one value.
std::string form_urlencode(std::string_view value);

std::chrono::milliseconds block_attempt_limit(const UploadLimits& limits, std::uint64_t block_size);

}  // namespace upload
