/*
 * Creates a directory for one job under a checked base and deletes it when the owning object is
 * destroyed. The base is validated first, then old job folders are swept out, then the new one is
 * made, so the sweep and mkdtemp work only in a base that passed. The stored path marks ownership:
 * a moved-from object has an empty one and deletes nothing.
 */
#include "video_trim/private_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace video_trim {
namespace fs = std::filesystem;

std::expected<PrivateFolder, std::string> PrivateFolder::make(const fs::path& base) {
  auto fail = [](std::string why) { return std::unexpected("Cannot prepare a private folder: " + why); };
  if (base.empty() || !base.is_absolute()) return fail("no base folder");
  std::error_code ec;
  fs::create_directories(base.parent_path(), ec);
  if (::mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) return fail(std::strerror(errno));
  struct stat st {};
  // lstat does not follow a final link, so a base that is a symbolic link fails the S_ISDIR test
  // below.
  if (::lstat(base.c_str(), &st) != 0) return fail(std::strerror(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return fail("the base is not a folder of this user");
  if ((st.st_mode & 0077) != 0 && ::chmod(base.c_str(), 0700) != 0) return fail(std::strerror(errno));
  // A job's folder outlives it only when the host was killed: one older than
  // any job may run is left over and goes.
  const auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code time_ec;
    auto written = fs::last_write_time(it->path(), time_ec);
    if (!time_ec && it->path().filename().native().starts_with("job-") && now - written > kLeftOverAge) {
      std::error_code remove_ec;
      fs::remove_all(it->path(), remove_ec);
    }
  }
  // mkdtemp replaces the six X characters in place, so afterwards this string holds the real
  // folder name.
  std::string pattern = (base / "job-XXXXXX").native();
  if (::mkdtemp(pattern.data()) == nullptr) return fail(std::strerror(errno));
  return PrivateFolder(fs::path(pattern));
}

PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}

PrivateFolder::~PrivateFolder() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

}  // namespace video_trim
