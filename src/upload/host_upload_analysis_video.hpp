// Body of the analysis upload: blocks with retries, progress as
// "analysis-upload-progress" events, one multipart upload as the fallback.
#pragma once
#include <memory>
#include <string>

#include "auth_http/auth_state.hpp"
#include "commands/command_records.hpp"
#include "shell/app.hpp"
#include "shell/json.hpp"

namespace upload {

// Answers once through `done` with the back end's JSON reply (or the queued
// result of a session that was complete already), or the failure text.
void host_upload_analysis_video(const shell::AppHandle& app, std::shared_ptr<auth_http::AuthState> state,
                                commands::UploadAnalysisVideoRequest request, commands::CommandDone done);

// Asks the running upload of that id to stop before its next block, and never
// to complete: {"cancelled": true}, or false when no upload of that id runs.
// The upload's own call then fails with `kUploadCancelledText`.
shell::Json cancel_analysis_upload(const std::string& client_upload_id);

}  // namespace upload
