/*
 * Decides which local paths a command may read or write. Page text first passes plain_path, then
 * is resolved and judged against the host's secrets, the app's folders and, for inputs, the user's
 * picks. An output comes back as a path; an input comes back already open, with its size and
 * identity taken from the descriptor, and same_file later compares that identity with an output.
 */
#include "local_files/policy.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

namespace local_files {
namespace fs = std::filesystem;
namespace {

// `real` is resolved already; each folder is resolved here, once per judgement.
bool inside_any(const fs::path& real, const std::vector<fs::path>& folders) {
  // The folder is resolved too, so both sides are compared without links; the folder itself does
  // not count as inside.
  return std::ranges::any_of(folders, [&](const fs::path& folder) {
    auto root = shell::resolved(folder);
    return real != root && shell::at_or_below(real, root);
  });
}

bool secret(const fs::path& given, const fs::path& real, const Policy& policy) {
  return policy.app_paths && shell::is_host_secret(given, real, *policy.app_paths);
}

}  // namespace

Policy Policy::for_app(const shell::AppHandle& app) {
  Policy policy;
  const auto& paths = app.path();
  // A folder the resolver cannot name is left out, so nothing is allowed on its account.
  for (auto dir : {paths.app_data_dir(), paths.app_cache_dir()})
    if (dir && !dir->empty()) policy.folders.push_back(*dir);
  policy.picked = app.try_state<acl::UserPickedPaths>();
  policy.app_paths = paths;
  return policy;
}

std::expected<fs::path, std::string> plain_path(std::string_view text, std::string_view role) {
  // The 4096 in the text is written out by hand and has to follow kMaxPathBytes.
  if (text.size() > shell::kMaxPathBytes) return std::unexpected(std::string(role) + " path is longer than 4096 bytes");
  if (shell::text_refusal(text)) return std::unexpected(std::string(role) + " path contains a control character");
  if (text.empty() || text.front() != '/')
    return std::unexpected(std::string(role) + " path must be an absolute local file path");
  return fs::path(text);
}

std::expected<fs::path, std::string> check_output(std::string_view text, const Policy& policy) {
  auto path = plain_path(text, "Output");
  if (!path) return path;
  // A link at the output's place would send the write wherever it points,
  // even when it dangles; the app never makes one there.
  std::error_code ec;
  // A missing file is not a symlink here, so a new output passes.
  if (fs::is_symlink(fs::symlink_status(*path, ec))) return std::unexpected("Output path must not be a link");
  auto real = shell::resolved(*path);
  if (secret(*path, real, policy)) return std::unexpected(std::string(kOutputOutside));
  if (inside_any(real, policy.folders)) return path;
  return std::unexpected(std::string(kOutputOutside));
}

std::expected<OpenedFile, std::string> open_input(std::string_view text, const Policy& policy) {
  auto given = plain_path(text, "Input");
  if (!given) return std::unexpected(given.error());
  const auto refused = [] { return std::unexpected(std::string(kInputRefused)); };
  // Resolved here and nowhere else: the judgement and the open see one path.
  const fs::path real = shell::resolved(*given);
  // Tested before folders and picks, so neither can admit a secret.
  if (secret(*given, real, policy)) return refused();
  if (!inside_any(real, policy.folders) && !(policy.picked && policy.picked->admits(real))) return refused();
  auto fd = shell::open_resolved(real);
  if (!fd) return refused();
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return refused();
  return OpenedFile{*given, real, std::move(*fd), static_cast<std::uint64_t>(st.st_size), st.st_dev, st.st_ino};
}

bool same_file(const OpenedFile& input, const fs::path& output) {
  if (shell::resolved(output) == input.real) return true;
  struct stat st {};
  // An output that does not exist makes stat() fail and so counts as another file.
  return ::stat(output.c_str(), &st) == 0 && st.st_dev == input.device && st.st_ino == input.inode;
}

}  // namespace local_files
