// The page's request record of one analysis upload, on its own so the command
// records can name it without the upload's runtime (HTTP client, coroutines).
#pragma once
#include <optional>
#include <string>

namespace commands {

// The page's argument `request` of `host_upload_analysis_video`.
struct UploadAnalysisVideoRequest {
  std::optional<std::string> api_base_url;
  std::string local_video_path;
  std::string file_name;
  std::string client_upload_id;
  std::string horse_id;
  std::string direction;
  std::string gait;
  std::optional<double> fps;
};

}  // namespace commands
