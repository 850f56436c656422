// The page command that sends one analysis video: the body runs as its own
// task and answers the call that started it, whether or not a page still waits.
#include "upload/host_upload_analysis_video.hpp"

#include <string>
#include <utility>

#include "commands/spawned_body.hpp"
#include "local_files/policy.hpp"
#include "upload/upload_command.hpp"
#include "upload/upload_joins.hpp"
#include "upload/upload_session.hpp"

namespace upload {

using commands::CommandDone;
using commands::CommandResult;
using commands::spawn_body;
using commands::UploadAnalysisVideoRequest;

void host_upload_analysis_video(const shell::AppHandle& app, std::shared_ptr<auth_http::AuthState> state,
                                UploadAnalysisVideoRequest request, CommandDone done) {
  auto& joins = UploadJoins::process();
  const std::string id = request.client_upload_id;
  if (joins.join_or_lead(id, done)) return;
  UploadEnv env;
  env.auth = auth_http::app_auth_env(app);
  env.emit = [app](const UploadProgress& progress) {
    app.emit(std::string(kUploadProgressEvent), upload_progress_json(progress));
  };
  // Only a video the user chose or one in the app's folders: never another
  // file of the user's.
  env.files = local_files::Policy::for_app(app);
  env.cancelled = [&joins, id] { return joins.cancelled(id); };
  spawn_body("host_upload_analysis_video", upload_analysis_video(std::move(env), *state, std::move(request)),
             [&joins, id, done = std::move(done)](CommandResult result) mutable { joins.finish(id, done, result); });
}

shell::Json cancel_analysis_upload(const std::string& client_upload_id) {
  return shell::Json{{"cancelled", UploadJoins::process().cancel(client_upload_id)}};
}

}  // namespace upload
