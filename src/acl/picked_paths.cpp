/*
 * Keeps the picked files and folders as normalised text in two lists behind one mutex, and admits
 * a path that equals an entry or lies below a listed folder.
 */
#include "acl/picked_paths.hpp"

#include <algorithm>

namespace acl {
namespace fs = std::filesystem;
namespace {

// Links and ".." are resolved so that a picked path cannot be reached under another name.
std::string normal(const fs::path& path) {
  std::error_code ec;
  auto out = fs::weakly_canonical(path, ec);
  // When the file system reports an error, "." and ".." are folded in the text alone.
  if (ec) out = path.lexically_normal();
  auto text = out.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

void UserPickedPaths::add_file(const fs::path& path) {
  if (!path.is_absolute()) return;
  std::lock_guard lock(mutex_);
  files_.push_back(normal(path));
}

void UserPickedPaths::add_folder(const fs::path& path) {
  if (!path.is_absolute()) return;
  std::lock_guard lock(mutex_);
  folders_.push_back(normal(path));
}

bool UserPickedPaths::admits(const fs::path& path) const {
  if (!path.is_absolute()) return false;
  auto text = normal(path);
  std::lock_guard lock(mutex_);
  if (std::ranges::find(files_, text) != files_.end()) return true;
  return std::ranges::any_of(folders_, [&](const std::string& folder) {
    if (text == folder) return true;
    // The added slash keeps "/a/bc" out of folder "/a/b"; the root already ends in one, and "//"
    // would match nothing.
    auto prefix = folder == "/" ? folder : folder + "/";
    return text.starts_with(prefix);
  });
}

}  // namespace acl
