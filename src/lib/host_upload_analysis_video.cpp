// The page command that sends one analysis video: the body runs as its own
// task and answers the call that started it, whether or not a page still waits.
#include <asio/co_spawn.hpp>
#include <exception>
#include <string>
#include <utility>

#include "auth_http/upload_command.hpp"
#include "auth_http/upload_session.hpp"
#include "lib/bodies/upload.hpp"
#include "lib/command_table.hpp"
#include "shell/runtime.hpp"

namespace lib {

// Starts one video upload as a coroutine on the shared task runtime, with two ways to report back:
// progress events sent through the app handle while it runs, and one call of `done` at the end. A
// thrown exception becomes a failure carrying the command's name, so the caller gets an answer
// then too.
void host_upload_analysis_video(const shell::AppHandle& app, std::shared_ptr<auth_http::AuthState> state,
                                UploadAnalysisVideoRequest request, CommandDone done) {
  auth_http::UploadEnv env;
  env.auth.app_version = app.context().version;
  env.auth.run_blocking = auth_http::runtime_blocking_runner();
  // The callback keeps its own copy of `app`, since the upload can report after this function has
  // returned and its reference parameter is gone.
  env.emit = [app](const auth_http::UploadProgress& progress) {
    app.emit(std::string(auth_http::kUploadProgressEvent), auth_http::upload_progress_json(progress));
  };
  asio::co_spawn(shell::TaskRuntime::instance().io(),
                 auth_http::upload_analysis_video(std::move(env), *state, std::move(request)),
                 [done = std::move(done)](std::exception_ptr failure, auth_http::UploadResult result) {
                   if (!failure) {
                     done(std::move(result));
                     return;
                   }
                   try {
                     std::rethrow_exception(failure);
                   } catch (const std::exception& e) {
                     done(std::unexpected(command_failed("host_upload_analysis_video", e.what())));
                   } catch (...) {
                     done(std::unexpected(command_failed("host_upload_analysis_video", "unknown exception")));
                   }
                 });
}

}  // namespace lib
