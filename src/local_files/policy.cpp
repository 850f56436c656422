#include "local_files/policy.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

namespace local_files {
namespace fs = std::filesystem;
namespace {

bool inside(const fs::path& real, const fs::path& folder) {
  return real != resolved(folder) && at_or_below(real, resolved(folder));
}

bool inside_any(const fs::path& real, const std::vector<fs::path>& folders) {
  return std::ranges::any_of(folders, [&](const fs::path& folder) { return inside(real, folder); });
}

bool secret(const fs::path& path, const Policy& policy) {
  return policy.app_paths && is_host_secret(path, *policy.app_paths);
}

}  // namespace

Policy Policy::for_app(const shell::AppHandle& app) {
  Policy policy;
  const auto& paths = app.path();
  for (auto dir : {paths.app_data_dir(), paths.app_cache_dir()})
    if (dir && !dir->empty()) policy.folders.push_back(*dir);
  policy.picked = app.try_state<acl::UserPickedPaths>();
  policy.app_paths = paths;
  return policy;
}

std::expected<fs::path, std::string> plain_path(std::string_view text, std::string_view role) {
  if (text.size() > kMaxPathBytes) return std::unexpected(std::string(role) + " path is longer than 4096 bytes");
  if (text_refusal(text)) return std::unexpected(std::string(role) + " path contains a control character");
  if (text.empty() || text.front() != '/')
    return std::unexpected(std::string(role) + " path must be an absolute local file path");
  return fs::path(text);
}

std::expected<fs::path, std::string> check_input(std::string_view text, const Policy& policy) {
  auto path = plain_path(text, "Input");
  if (!path) return path;
  if (secret(*path, policy)) return std::unexpected(std::string(kInputRefused));
  if (inside_any(resolved(*path), policy.folders) || (policy.picked && policy.picked->admits(*path))) return path;
  return std::unexpected(std::string(kInputRefused));
}

std::expected<fs::path, std::string> check_output(std::string_view text, const Policy& policy) {
  auto path = plain_path(text, "Output");
  if (!path) return path;
  // A link at the output's place would send the write wherever it points,
  // even when it dangles; the app never makes one there.
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(*path, ec))) return std::unexpected("Output path must not be a link");
  if (secret(*path, policy)) return std::unexpected(std::string(kOutputOutside));
  if (inside_any(resolved(*path), policy.folders)) return path;
  return std::unexpected(std::string(kOutputOutside));
}

std::expected<OpenedFile, std::string> open_input(std::string_view text, const Policy& policy) {
  auto path = check_input(text, policy);
  if (!path) return std::unexpected(path.error());
  auto fd = open_regular(*path);
  if (!fd) return std::unexpected(std::string(kInputRefused));
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(std::string(kInputRefused));
  // Judged again by what was opened: a link swapped in after the check must
  // still lead to an admitted file.
  auto opened = resolved(fs::path("/proc/self/fd") / std::to_string(fd->get()));
  if (opened.native().starts_with("/proc/") || !check_input(opened.native(), policy))
    return std::unexpected(std::string(kInputRefused));
  return OpenedFile{*path, std::move(*fd), static_cast<std::uint64_t>(st.st_size)};
}

bool same_file(const fs::path& a, const fs::path& b) {
  if (resolved(a) == resolved(b)) return true;
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

std::string ffmpeg_fd_input(int child_fd) { return "file:/proc/self/fd/" + std::to_string(child_fd); }

std::string ffmpeg_file_url(const fs::path& path) { return "file:" + path.native(); }

}  // namespace local_files
