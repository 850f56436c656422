/*
 * Picks a path by asking stat about the candidates in turn; the two relative ones depend on the
 * process's working directory.
 */
#include "video_inference/model_path.hpp"

#include <sys/stat.h>

namespace video_inference {

namespace {
bool exists(const std::string& path) {
  // Success means the name resolves, not that it can be opened.
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}
}  // namespace

std::string resolve_model_path(const std::optional<std::filesystem::path>& resource_dir) {
  if (resource_dir) {
    std::string candidate = (*resource_dir / "models" / kModelFileName).string();
    if (exists(candidate)) return candidate;
  }
  const std::string parent = std::string("../models/") + kModelFileName;
  if (exists(parent)) return parent;
  return std::string("models/") + kModelFileName;
}

}  // namespace video_inference
