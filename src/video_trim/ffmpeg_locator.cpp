/*
 * Picks the ffmpeg program by trying candidate files in order and falling back to a bare name,
 * which is left to a PATH search when the child is started. The AppHandle overload only gathers
 * the two locations and passes them on; one it cannot learn skips its step instead of failing the
 * lookup.
 */
#include "video_trim/ffmpeg_locator.hpp"

#include <system_error>

#include "shell/text.hpp"
#include "video_trim/subprocess.hpp"

namespace video_trim {
namespace fs = std::filesystem;
namespace {

// The error_code overload turns a missing or unreadable path into false instead of an exception,
// so the lookup moves on.
bool names_regular_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);  // follows links
}

}  // namespace

std::string resolve_ffmpeg_path(const std::optional<fs::path>& executable,
                                const std::optional<fs::path>& resource_dir) {
  if (executable && executable->has_parent_path()) {
    auto beside = executable->parent_path() / kFfmpegFileName;
    if (names_regular_file(beside)) return shell::valid_utf8(beside.native());
  }
  if (resource_dir) {
    auto bundled = *resource_dir / "binaries" / kFfmpegFileName;
    if (names_regular_file(bundled)) return shell::valid_utf8(bundled.native());
  }
  return std::string(kFfmpegFileName);
}

std::string resolve_ffmpeg_path(const shell::AppHandle& app) {
  std::optional<fs::path> executable;
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) executable = exe;
  std::optional<fs::path> resources;
  if (auto dir = app.path().resource_dir()) resources = *dir;
  return resolve_ffmpeg_path(executable, resources);
}

}  // namespace video_trim
