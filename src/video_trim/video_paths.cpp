/*
 * Decides whether a path text may be used as a video input or output. Each text first passes the
 * plain form check, then its resolved form is compared with the policy's folders; inputs may also
 * be admitted by the user's picks. An accepted path is returned as it was given, not resolved.
 */
#include "video_trim/video_paths.hpp"

#include <algorithm>
#include <system_error>

namespace video_trim {
namespace fs = std::filesystem;
namespace {

bool has_control_character(std::string_view text) {
  return std::ranges::any_of(text, [](char c) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and count as control
    // characters without this cast.
    auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
  });
}

// Expects `path` to be resolved already; only the folder is resolved here.
bool inside(const fs::path& path, const fs::path& folder) {
  auto text = path.native();
  auto root = resolved(folder).native();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  // The slash test stops a mere shared prefix: "/data/app2/v.mp4" is not inside "/data/app". The
  // folder itself does not count as inside either.
  return text.size() > root.size() && text.starts_with(root) && (root == "/" || text[root.size()] == '/');
}

bool inside_any(const fs::path& path, const std::vector<fs::path>& folders) {
  return std::ranges::any_of(folders, [&](const fs::path& folder) { return inside(path, folder); });
}

std::expected<fs::path, std::string> plain_path(std::string_view text, std::string_view which) {
  if (has_control_character(text)) return std::unexpected(std::string(which) + " path contains a control character");
  if (text.empty() || text.front() != '/')
    return std::unexpected(std::string(which) + " path must be an absolute local file path");
  return fs::path(text);
}

}  // namespace

PathPolicy PathPolicy::for_app(const shell::AppHandle& app) {
  PathPolicy policy;
  const auto& paths = app.path();
  // A folder that can't be determined is left out, which narrows the policy rather than failing.
  auto add = [](std::vector<fs::path>& to, std::expected<fs::path, std::string> dir) {
    if (dir && !dir->empty()) to.push_back(*dir);
  };
  // Not the local data folder: it holds keys, never videos.
  add(policy.input_folders, paths.app_data_dir());
  add(policy.input_folders, paths.app_cache_dir());
  add(policy.output_folders, paths.app_data_dir());
  add(policy.output_folders, paths.app_cache_dir());
  policy.picked = app.try_state<acl::UserPickedPaths>();
  return policy;
}

fs::path resolved(const fs::path& path) {
  std::error_code ec;
  auto out = fs::weakly_canonical(path, ec);
  // If the file system can't be asked, "." and ".." are removed from the text alone and links stay
  // unresolved.
  return ec ? path.lexically_normal() : out;
}

bool same_file(const fs::path& a, const fs::path& b) {
  if (resolved(a) == resolved(b)) return true;
  std::error_code ec;
  // Catches hard links, whose resolved paths differ. An error, such as a missing file, counts as
  // not the same.
  return fs::equivalent(a, b, ec) && !ec;
}

std::expected<fs::path, std::string> checked_input(std::string_view text, const PathPolicy& policy) {
  auto path = plain_path(text, "Input");
  if (!path) return path;
  auto real = resolved(*path);
  // The folder test uses the resolved path, so a link or ".." can't pass by its spelling; the
  // picks are asked about the path as given.
  if (inside_any(real, policy.input_folders) || (policy.picked && policy.picked->admits(*path))) return path;
  return std::unexpected("Input path is not a file the user chose or one in the app's folders");
}

std::expected<fs::path, std::string> checked_output(std::string_view text, const PathPolicy& policy) {
  auto path = plain_path(text, "Output");
  if (!path) return path;
  // A link at the output's place would send the write wherever it points,
  // even when it dangles; the app never makes one there.
  std::error_code ec;
  // Must look at the unresolved path, since resolving would follow the link. An output that does
  // not exist yet passes.
  if (fs::is_symlink(fs::symlink_status(*path, ec))) return std::unexpected("Output path must not be a link");
  if (inside_any(resolved(*path), policy.output_folders)) return path;
  return std::unexpected("Output path must lie inside the app's data or cache folder");
}

std::string ffmpeg_file_url(const fs::path& path) { return "file:" + path.native(); }

}  // namespace video_trim
