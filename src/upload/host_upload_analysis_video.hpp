// Body of the analysis upload: blocks with retries, progress as
// "analysis-upload-progress" events, one multipart upload as the fallback.
#pragma once
#include <memory>

#include "auth_http/auth_state.hpp"
#include "commands/command_records.hpp"
#include "shell/app.hpp"

namespace upload {

// Answers once through `done` with the back end's JSON reply (or the queued
// result of a session that was complete already), or the failure text.
void host_upload_analysis_video(const shell::AppHandle& app, std::shared_ptr<auth_http::AuthState> state,
                                commands::UploadAnalysisVideoRequest request, commands::CommandDone done);

}  // namespace upload
