// Bodies whose work lands later. Each answers with a failure naming its command,
// so a call that reaches it ends cleanly; replace a body here with its real one.
#include <string_view>

#include "lib/bodies/auth.hpp"
#include "lib/bodies/crash_record.hpp"
#include "lib/bodies/oauth.hpp"
#include "lib/bodies/offline_db.hpp"
#include "lib/bodies/pdf.hpp"
#include "lib/bodies/pose_frames.hpp"
#include "lib/bodies/upload.hpp"
#include "lib/bodies/video_check.hpp"
#include "lib/bodies/video_edit.hpp"

namespace lib {
namespace {

std::unexpected<std::string> not_available(std::string_view command) {
  return std::unexpected("`" + std::string(command) + "` is not available in this build");
}

}  // namespace

CommandResult store_auth_tokens(auth_http::AuthState&, const StoreAuthTokensRequest&) {
  return not_available("store_auth_tokens");
}
CommandResult get_auth_token(auth_http::AuthState&, const GetAuthTokenRequest&) {
  return not_available("get_auth_token");
}
CommandResult refresh_auth_token(auth_http::AuthState&, const GetAuthTokenRequest&) {
  return not_available("refresh_auth_token");
}
CommandResult get_stored_auth_tokens(auth_http::AuthState&) { return not_available("get_stored_auth_tokens"); }
CommandResult start_auth_refresh_scheduler(auth_http::AuthState&, const GetAuthTokenRequest&) {
  return not_available("start_auth_refresh_scheduler");
}
CommandResult clear_auth_tokens(auth_http::AuthState&) { return not_available("clear_auth_tokens"); }
std::expected<void, std::string> cancel_refresh_scheduler(auth_http::AuthState&) {
  return not_available("stop_auth_refresh_scheduler");
}
CommandResult host_api_request(auth_http::AuthState&, const ApiRequest&) { return not_available("host_api_request"); }

CommandResult start_google_oauth_server(const shell::AppHandle&) { return not_available("start_google_oauth_server"); }
CommandResult start_apple_oauth_server(const shell::AppHandle&) { return not_available("start_apple_oauth_server"); }

CommandResult offline_db_transaction(const shell::AppHandle&, const OfflineDbTransactionArgs&) {
  return not_available("offline_db_transaction");
}

CommandResult trim_video(const TrimArgs&) { return not_available("trim_video"); }
CommandResult transcode_video_for_compatibility(const TranscodeArgs&) {
  return not_available("transcode_video_for_compatibility");
}

CommandResult validate_video_frames(const ValidateVideoFramesArgs&) { return not_available("validate_video_frames"); }

CommandResult host_upload_analysis_video(const shell::AppHandle&, auth_http::AuthState&,
                                         const UploadAnalysisVideoRequest&) {
  return not_available("host_upload_analysis_video");
}

CommandResult save_pdf_to_downloads(const shell::AppHandle&, const SavePdfArgs&) {
  return not_available("save_pdf_to_downloads");
}

CommandResult extract_video_frames(const shell::AppHandle&, const ExtractFramesArgs&) {
  return not_available("extract_video_frames");
}

CommandResult take_pending_native_crash(const shell::AppHandle&) { return not_available("take_pending_native_crash"); }

}  // namespace lib
