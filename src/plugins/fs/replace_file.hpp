// Whole-file writes for the page that a kill, a crash or a full disk cannot cut
// short: the new content goes into a fresh private file beside the target
// (O_EXCL, 0600), is synced, gets the file's mode and is renamed over the
// target, and the folder is synced. On any failure the fresh file is removed
// and the target keeps its previous content. Failures are the errno.
#pragma once
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>

#include "shell/unique_fd.hpp"

namespace plugins::fs {

// Where a write to `path` lands: the path, or the end of the links it is.
std::expected<std::filesystem::path, int> write_target(const std::filesystem::path& path);

class FileReplacement {
 public:
  // Starts the replacement of `target` (already followed through its links).
  static std::expected<FileReplacement, int> begin(const std::filesystem::path& target);

  FileReplacement(FileReplacement&&) noexcept = default;
  FileReplacement& operator=(FileReplacement&&) noexcept = default;
  ~FileReplacement();

  // The fresh file, open for writing.
  int fd() const { return file_.get(); }
  // Syncs the fresh file, gives it `mode` and puts it in place. With
  // `keep_existing`, a target that exists by then stays and EEXIST is the answer.
  std::expected<void, int> commit(mode_t mode, bool keep_existing = false);

 private:
  FileReplacement() = default;
  shell::UniqueFd dir_;
  shell::UniqueFd file_;
  std::string temp_name_;
  std::string name_;
  bool pending_ = false;  // the fresh file still exists under its temporary name
};

// The mode a file made now gets from `requested` (0666 when not given): less
// the process's umask.
mode_t new_file_mode(std::optional<mode_t> requested);

}  // namespace plugins::fs
