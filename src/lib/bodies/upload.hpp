// Body of the analysis upload: blocks with retries, progress as
// "analysis-upload-progress" events, one multipart upload as the fallback.
#pragma once
#include "auth_http/auth_state.hpp"
#include "lib/command_records.hpp"
#include "shell/app.hpp"

namespace lib {

// The back end's JSON reply.
CommandResult host_upload_analysis_video(const shell::AppHandle& app, auth_http::AuthState& state,
                                         const UploadAnalysisVideoRequest& request);

}  // namespace lib
