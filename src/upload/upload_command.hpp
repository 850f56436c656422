// The body of `host_upload_analysis_video`: checks the file, sends it by the
// resumable upload, and only when the back end has no upload sessions sends
// the whole file in one multipart request instead.
#pragma once
#include <asio/awaitable.hpp>
#include <expected>
#include <string>

#include "auth_http/auth_state.hpp"
#include "shell/json.hpp"
#include "upload/upload_request.hpp"

namespace upload {

using UploadResult = std::expected<shell::Json, std::string>;

asio::awaitable<UploadResult> upload_analysis_video(UploadEnv env, auth_http::AuthState state,
                                                    commands::UploadAnalysisVideoRequest request);

// `DirectUploadData`: compact JSON, keys in byte order; fps null unless finite.
std::string direct_upload_data(const commands::UploadAnalysisVideoRequest& request);

}  // namespace upload
