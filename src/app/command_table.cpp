#include "app/command_table.hpp"

#include <array>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "auth_http/auth_state.hpp"
#include "commands/args.hpp"
#include "app/bodies/auth.hpp"
#include "crash/crash_record_body.hpp"
#include "app/bodies/media.hpp"
#include "signin/oauth_servers.hpp"
#include "offline_store/offline_db.hpp"
#include "pdf_save/pdf_save.hpp"
#include "app/bodies/pose_frames.hpp"
#include "upload/host_upload_analysis_video.hpp"
#include "app/bodies/video_check.hpp"
#include "app/bodies/video_edit.hpp"
#include "commands/command_records.hpp"
#include "mobile/app_review.hpp"
#include "mobile/apple_signin.hpp"
#include "mobile/camera_recording.hpp"
#include "mobile/device.hpp"
#include "mobile/push_notifications.hpp"
#include "shell/runtime.hpp"

namespace app {

using commands::ApiRequest;
using commands::ArgReader;
using commands::command_failed;
using commands::CommandDone;
using commands::CommandResult;
using commands::FrameExtractOpts;
using commands::GetAuthTokenRequest;
using commands::StoreAuthTokensRequest;
using commands::UploadAnalysisVideoRequest;
using crash::take_pending_native_crash;
using offline_store::offline_db_transaction;
using offline_store::OfflineDbTransactionArgs;
using pdf_save::save_pdf_to_downloads;
using pdf_save::SavePdfArgs;
using signin::start_apple_oauth_server;
using signin::start_google_oauth_server;
using upload::cancel_analysis_upload;
using upload::host_upload_analysis_video;

namespace {

using shell::AppHandle;
using shell::Invoke;
using shell::Json;
using AuthStatePtr = std::shared_ptr<auth_http::AuthState>;

// The name under which a command's shared state appears in the lookup failure.
constexpr std::string_view kStateField = "state";

void deliver(Invoke& call, CommandResult result) {
  if (result) call.resolver.resolve(shell::InvokeResponse(std::in_place_type<Json>, std::move(*result)));
  else call.resolver.reject(std::move(result.error()));
}

void deliver(Invoke& call, std::expected<void, std::string> result) {
  if (result) call.resolver.resolve(shell::InvokeResponse(std::in_place_type<Json>));
  else call.resolver.reject(std::move(result.error()));
}

// The body runs only when every argument was read.
template <class Body>
void answer(Invoke& call, const ArgReader& in, Body&& body) {
  if (in.error()) {
    call.resolver.reject(*in.error());
    return;
  }
  deliver(call, body());
}

// ---- run now -------------------------------------------------------------------

void take_pending_native_crash_cmd(AppHandle& app, Invoke& call) {
  ArgReader in(call);
  answer(call, in, [&] { return take_pending_native_crash(app); });
}

void set_keep_screen_on_cmd(AppHandle&, Invoke& call) {
  bool enabled = false;
  ArgReader in(call);
  in.read("enabled", enabled);
  answer(call, in, [&] { return mobile::set_keep_screen_on(enabled); });
}

void set_video_fullscreen_cmd(AppHandle&, Invoke& call) {
  bool enabled = false;
  ArgReader in(call);
  in.read("enabled", enabled);
  answer(call, in, [&] { return mobile::set_video_fullscreen(enabled); });
}

void system_share_text_cmd(AppHandle&, Invoke& call) {
  std::string text;
  ArgReader in(call);
  in.read("text", text);
  answer(call, in, [&] { return mobile::system_share_text(text); });
}

void system_share_file_cmd(AppHandle&, Invoke& call) {
  std::string path;
  ArgReader in(call);
  in.read("path", path);
  answer(call, in, [&] { return mobile::system_share_file(path); });
}

void stop_auth_refresh_scheduler_cmd(AppHandle& app, Invoke& call) {
  AuthStatePtr state;
  ArgReader in(call);
  in.state(app, kStateField, state);
  answer(call, in, [&] { return cancel_refresh_scheduler(*state); });
}

// ---- desktop stubs run as tasks --------------------------------------------------

void request_app_review_cmd(AppHandle&, Invoke& call) {
  ArgReader in(call);
  answer(call, in, [] { return mobile::request_app_review(); });
}

void get_fcm_token_cmd(AppHandle&, Invoke& call) {
  ArgReader in(call);
  answer(call, in, [] { return mobile::get_fcm_token(); });
}

void are_notifications_enabled_cmd(AppHandle&, Invoke& call) {
  ArgReader in(call);
  answer(call, in, [] { return mobile::are_notifications_enabled(); });
}

void request_notification_permission_cmd(AppHandle&, Invoke& call) {
  ArgReader in(call);
  answer(call, in, [] { return mobile::request_notification_permission(); });
}

void open_notification_settings_cmd(AppHandle&, Invoke& call) {
  ArgReader in(call);
  answer(call, in, [] { return mobile::open_notification_settings(); });
}

void set_notification_badge_count_cmd(AppHandle&, Invoke& call) {
  std::int32_t count = 0;
  ArgReader in(call);
  in.read("count", count);
  answer(call, in, [&] { return mobile::set_notification_badge_count(count); });
}

void sign_in_with_apple_cmd(AppHandle&, Invoke& call) {
  ArgReader in(call);
  answer(call, in, [] { return mobile::sign_in_with_apple(); });
}

void start_ios_camera_recording_cmd(AppHandle&, Invoke& call) {
  mobile::CameraRecordingArgs a;
  ArgReader in(call);
  in.read("destPath", a.dest_path)
      .read("stableCameraWarning", a.stable_camera_warning)
      .read("rotatePrompt", a.rotate_prompt)
      .read("cancelLabel", a.cancel_label)
      .read("retryLabel", a.retry_label)
      .read("levelLabels", a.level_labels);
  answer(call, in, [&] { return mobile::start_ios_camera_recording(a); });
}

// ---- accounts --------------------------------------------------------------------

// A token command taking one request record after the state.
template <class Request, CommandResult (*Body)(auth_http::AuthState&, const Request&)>
void auth_request_cmd(AppHandle& app, Invoke& call) {
  AuthStatePtr state;
  Request request;
  ArgReader in(call);
  in.state(app, kStateField, state).read("request", request);
  answer(call, in, [&] { return Body(*state, request); });
}

// A token command that also needs the application (its version header, its runtime).
template <class Request, CommandResult (*Body)(const AppHandle&, auth_http::AuthState&, const Request&)>
void auth_app_request_cmd(AppHandle& app, Invoke& call) {
  AuthStatePtr state;
  Request request;
  ArgReader in(call);
  in.state(app, kStateField, state).read("request", request);
  answer(call, in, [&] { return Body(app, *state, request); });
}

// The token record goes to the page with its members in the promised order.
constexpr std::array<std::string_view, 6> kRecordOrder = {"token",  "refreshToken", "expiresAt",
                                                          "userId", "email",        "apiBaseUrl"};

shell::InvokeResponse answer_of(Json value, bool record) {
  if (record && value.is_object()) return shell::json_text_in_order(value, kRecordOrder);
  return shell::InvokeResponse(std::in_place_type<Json>, std::move(value));
}

// A token command that waits (for the refresh lock, the back end): the body
// answers later through the call's resolver.
CommandDone answer_later(Invoke& call, bool record = false) {
  return [resolver = call.resolver, record](CommandResult result) {
    if (result) resolver.resolve(answer_of(std::move(*result), record));
    else resolver.reject(std::move(result.error()));
  };
}

// A body that blocks for long (ffmpeg runs) moves to the long-job pool, so it
// holds no task worker while it waits and cannot crowd out the blocking pool
// that file and token calls need; it answers from there, also when it throws.
template <class Args, CommandResult (*Body)(const AppHandle&, const Args&)>
void answer_blocking(AppHandle& app, Invoke& call, const ArgReader& in, Args args) {
  if (in.error()) {
    call.resolver.reject(*in.error());
    return;
  }
  shell::TaskRuntime::instance().spawn_long(
      [app, args = std::move(args), done = answer_later(call), name = call.command] {
        try {
          done(Body(app, args));
        } catch (const std::exception& e) {
          done(std::unexpected(command_failed(name, e.what())));
        } catch (...) {
          done(std::unexpected(command_failed(name, "unknown exception")));
        }
      });
}

// Reads the token state of a call that takes nothing else; false once the call is rejected.
bool read_auth_state(AppHandle& app, Invoke& call, AuthStatePtr& state) {
  ArgReader in(call);
  in.state(app, kStateField, state);
  if (in.error()) {
    call.resolver.reject(*in.error());
    return false;
  }
  return true;
}

// A token command taking only the state, answered at once.
template <CommandResult (*Body)(auth_http::AuthState&), bool Record = false>
void auth_state_cmd(AppHandle& app, Invoke& call) {
  AuthStatePtr state;
  if (read_auth_state(app, call, state)) answer_later(call, Record)(Body(*state));
}

template <class Request, void (*Body)(const AppHandle&, AuthStatePtr, Request, CommandDone), bool Record = false>
void auth_async_request_cmd(AppHandle& app, Invoke& call) {
  AuthStatePtr state;
  Request request;
  ArgReader in(call);
  in.state(app, kStateField, state).read("request", request);
  if (in.error()) {
    call.resolver.reject(*in.error());
    return;
  }
  Body(app, std::move(state), std::move(request), answer_later(call, Record));
}

template <void (*Body)(const AppHandle&, AuthStatePtr, CommandDone)>
void auth_async_state_cmd(AppHandle& app, Invoke& call) {
  AuthStatePtr state;
  if (read_auth_state(app, call, state)) Body(app, std::move(state), answer_later(call));
}

void start_google_oauth_server_cmd(AppHandle& app, Invoke& call) {
  // The anti-forgery state the sign-in page generates per attempt; a start without it is refused.
  std::optional<std::string> state;
  ArgReader in(call);
  in.read("state", state);
  answer(call, in, [&] { return start_google_oauth_server(app, std::move(state)); });
}

void start_apple_oauth_server_cmd(AppHandle& app, Invoke& call) {
  // The nonce the sign-in page sends to Apple per attempt; a start without it is refused.
  std::optional<std::string> nonce;
  ArgReader in(call);
  in.read("nonce", nonce);
  answer(call, in, [&] { return start_apple_oauth_server(app, std::move(nonce)); });
}

// ---- data, video, upload, PDF, frames ----------------------------------------------

void offline_db_transaction_cmd(AppHandle& app, Invoke& call) {
  OfflineDbTransactionArgs a;
  ArgReader in(call);
  in.read("dbPath", a.db_path).read("statements", a.statements);
  answer(call, in, [&] { return offline_db_transaction(app, a); });
}

void trim_video_cmd(AppHandle& app, Invoke& call) {
  TrimArgs a;
  ArgReader in(call);
  in.read("inputPath", a.input_path)
      .read("outputPath", a.output_path)
      .read("startMs", a.start_ms)
      .read("endMs", a.end_ms)
      .read("cutStartMs", a.cut_start_ms)
      .read("cutEndMs", a.cut_end_ms);
  answer_blocking<TrimArgs, trim_video>(app, call, in, std::move(a));
}

void transcode_video_for_compatibility_cmd(AppHandle& app, Invoke& call) {
  TranscodeArgs a;
  ArgReader in(call);
  in.read("inputPath", a.input_path).read("outputPath", a.output_path);
  answer_blocking<TranscodeArgs, transcode_video_for_compatibility>(app, call, in, std::move(a));
}

// The check runs on the blocking pool and answers from there.
void validate_video_frames_cmd(AppHandle& app, Invoke& call) {
  std::string path;
  FrameExtractOpts opts;
  std::optional<shell::Channel> on_progress;
  ArgReader in(call);
  in.read("path", path).read("opts", opts).read_channel("onProgress", on_progress);
  if (in.error()) {
    call.resolver.reject(*in.error());
    return;
  }
  validate_video_frames(app, {std::move(path), opts, std::move(*on_progress)}, call.resolver);
}

void media_url_for_path_cmd(AppHandle& app, Invoke& call) {
  std::string path;
  ArgReader in(call);
  in.read("path", path);
  answer(call, in, [&] { return media_url_for_path(app, path); });
}

void cancel_analysis_upload_cmd(AppHandle&, Invoke& call) {
  std::string id;
  ArgReader in(call);
  in.read("clientUploadId", id);
  answer(call, in, [&] { return CommandResult(cancel_analysis_upload(id)); });
}

void save_pdf_to_downloads_cmd(AppHandle& app, Invoke& call) {
  SavePdfArgs a;
  ArgReader in(call);
  in.read("pdfData", a.pdf_data).read("filename", a.filename);
  answer(call, in, [&] { return save_pdf_to_downloads(app, a); });
}

void extract_video_frames_cmd(AppHandle& app, Invoke& call) {
  ExtractFramesArgs a;
  ArgReader in(call);
  in.read("url", a.url).read("key", a.key);
  // The download and ffmpeg take minutes: off the task workers.
  answer_blocking<ExtractFramesArgs, extract_video_frames>(app, call, in, std::move(a));
}

constexpr CommandEntry kCommands[] = {
    {"take_pending_native_crash", Runs::Now, take_pending_native_crash_cmd},
    {"set_keep_screen_on", Runs::Now, set_keep_screen_on_cmd},
    {"set_video_fullscreen", Runs::Now, set_video_fullscreen_cmd},
    {"system_share_text", Runs::Now, system_share_text_cmd},
    {"system_share_file", Runs::Now, system_share_file_cmd},
    {"request_app_review", Runs::Task, request_app_review_cmd},
    {"get_fcm_token", Runs::Task, get_fcm_token_cmd},
    {"are_notifications_enabled", Runs::Task, are_notifications_enabled_cmd},
    {"request_notification_permission", Runs::Task, request_notification_permission_cmd},
    {"open_notification_settings", Runs::Task, open_notification_settings_cmd},
    {"set_notification_badge_count", Runs::Task, set_notification_badge_count_cmd},
    {"store_auth_tokens", Runs::Task, auth_async_request_cmd<StoreAuthTokensRequest, store_auth_tokens, true>},
    {"get_auth_token", Runs::Task, auth_async_request_cmd<GetAuthTokenRequest, get_auth_token, true>},
    {"get_stored_auth_tokens", Runs::Task, auth_state_cmd<get_stored_auth_tokens, true>},
    {"refresh_auth_token", Runs::Task, auth_async_request_cmd<GetAuthTokenRequest, refresh_auth_token, true>},
    {"start_auth_refresh_scheduler", Runs::Task,
     auth_app_request_cmd<GetAuthTokenRequest, start_auth_refresh_scheduler>},
    {"stop_auth_refresh_scheduler", Runs::Now, stop_auth_refresh_scheduler_cmd},
    {"clear_auth_tokens", Runs::Task, auth_async_state_cmd<clear_auth_tokens>},
    {"host_api_request", Runs::Task, auth_async_request_cmd<ApiRequest, host_api_request>},
    {"start_google_oauth_server", Runs::Task, start_google_oauth_server_cmd},
    {"start_apple_oauth_server", Runs::Task, start_apple_oauth_server_cmd},
    {"sign_in_with_apple", Runs::Task, sign_in_with_apple_cmd},
    {"offline_db_transaction", Runs::Task, offline_db_transaction_cmd},
    {"trim_video", Runs::Task, trim_video_cmd},
    {"transcode_video_for_compatibility", Runs::Task, transcode_video_for_compatibility_cmd},
    {"start_ios_camera_recording", Runs::Task, start_ios_camera_recording_cmd},
    {"validate_video_frames", Runs::Task, validate_video_frames_cmd},
    {"media_url_for_path", Runs::Task, media_url_for_path_cmd},
    {"host_upload_analysis_video", Runs::Task,
     auth_async_request_cmd<UploadAnalysisVideoRequest, host_upload_analysis_video>},
    {"cancel_analysis_upload", Runs::Now, cancel_analysis_upload_cmd},
    {"save_pdf_to_downloads", Runs::Task, save_pdf_to_downloads_cmd},
    {"extract_video_frames", Runs::Task, extract_video_frames_cmd},
};

constexpr CommandTable kAppTable{kCommands};

}  // namespace

const CommandTable& app_command_table() { return kAppTable; }

bool app_invoke_handler(AppHandle& app, Invoke& call) { return kAppTable.dispatch(app, call); }

}  // namespace app
