// Bodies whose work lands later. Each answers with a failure naming its command,
// so a call that reaches it ends cleanly; replace a body here with its real one.
#include <string_view>

#include "lib/bodies/auth.hpp"
#include "lib/bodies/oauth.hpp"
#include "lib/bodies/offline_db.hpp"
#include "lib/bodies/pdf.hpp"
#include "lib/bodies/pose_frames.hpp"

namespace lib {
namespace {

std::unexpected<std::string> not_available(std::string_view command) {
  return std::unexpected("`" + std::string(command) + "` is not available in this build");
}

}  // namespace

CommandResult save_pdf_to_downloads(const shell::AppHandle&, const SavePdfArgs&) {
  return not_available("save_pdf_to_downloads");
}

CommandResult extract_video_frames(const shell::AppHandle&, const ExtractFramesArgs&) {
  return not_available("extract_video_frames");
}

}  // namespace lib
