// A folder of the host's own for the files a command makes on its way (the
// parts of a cut and their list): made fresh for one job under a base that no
// page scope reaches (the app's local data folder, whose only page-reachable
// entry is the log folder), with mode 0700 and a name that did not exist
// before (mkdtemp), and removed with everything in it when the job ends (or,
// after a kill, by a later job once it is older than any job may run).
#pragma once
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace video_trim {

// Longer than any job runs (video_trim's limits are an hour at most).
inline constexpr auto kLeftOverAge = std::chrono::hours(24);

class PrivateFolder {
 public:
  // `base` is made 0700 if missing; a base that is a link or not the user's
  // own folder is refused. Errors: "Cannot prepare a private folder: {}".
  static std::expected<PrivateFolder, std::string> make(const std::filesystem::path& base);

  PrivateFolder(PrivateFolder&& other) noexcept;
  PrivateFolder& operator=(PrivateFolder&&) = delete;
  PrivateFolder(const PrivateFolder&) = delete;
  ~PrivateFolder();

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  explicit PrivateFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace video_trim
