#include "plugins/fs/replace_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <string>

namespace plugins::fs {
namespace stdfs = std::filesystem;

std::expected<stdfs::path, int> write_target(const stdfs::path& path) {
  stdfs::path current = path;
  for (int hops = 0; hops <= 40; ++hops) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::error_code ec;
    stdfs::path link = stdfs::read_symlink(current, ec);
    if (ec) return std::unexpected(ec.value());
    current = link.is_absolute() ? link : current.parent_path() / link;
  }
  return std::unexpected(ELOOP);
}

mode_t new_file_mode(std::optional<mode_t> requested) {
  // umask() cannot be read without setting it, which would race other threads:
  // the kernel states it in /proc.
  mode_t mask = 022;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("Umask:")) continue;
    const auto digits = line.find_first_not_of(" \t", 6);
    unsigned value = 0;
    if (digits != std::string::npos &&
        std::from_chars(line.data() + digits, line.data() + line.size(), value, 8).ec == std::errc())
      mask = static_cast<mode_t>(value) & 0777;
    break;
  }
  return requested.value_or(0666) & ~mask & 07777;
}

std::expected<FileReplacement, int> FileReplacement::begin(const stdfs::path& target) {
  FileReplacement r;
  const stdfs::path folder = target.has_parent_path() ? target.parent_path() : stdfs::path(".");
  r.name_ = target.filename().string();
  if (r.name_.empty() || r.name_ == "." || r.name_ == "..") return std::unexpected(EISDIR);
  r.dir_.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!r.dir_) return std::unexpected(errno);
  for (int attempt = 0; attempt < 8; ++attempt) {
    unsigned char random[8];
    if (::getrandom(random, sizeof random, 0) != sizeof random) return std::unexpected(errno ? errno : EIO);
    std::string name = ".velmora-write-";
    for (unsigned char b : random) name += fmt::format("{:02x}", b);
    int fd = ::openat(r.dir_.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return std::unexpected(errno);
    r.file_.reset(fd);
    r.temp_name_ = std::move(name);
    r.pending_ = true;
    return r;
  }
  return std::unexpected(EEXIST);
}

FileReplacement::~FileReplacement() {
  if (pending_ && dir_) ::unlinkat(dir_.get(), temp_name_.c_str(), 0);
}

std::expected<void, int> FileReplacement::commit(mode_t mode, bool keep_existing) {
  if (::fchmod(file_.get(), mode) != 0) return std::unexpected(errno);
  if (::fsync(file_.get()) != 0) return std::unexpected(errno);
  // A delayed write error (a network file system) shows up on close.
  if (::close(file_.release()) != 0) return std::unexpected(errno);
  if (keep_existing) {
    if (::renameat2(dir_.get(), temp_name_.c_str(), dir_.get(), name_.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno != EINVAL && errno != ENOSYS) return std::unexpected(errno);
      // A file system without that flag: a second name, then the first one goes.
      if (::linkat(dir_.get(), temp_name_.c_str(), dir_.get(), name_.c_str(), 0) != 0) return std::unexpected(errno);
      ::unlinkat(dir_.get(), temp_name_.c_str(), 0);
    }
  } else if (::renameat(dir_.get(), temp_name_.c_str(), dir_.get(), name_.c_str()) != 0) {
    return std::unexpected(errno);
  }
  pending_ = false;
  // The new name itself survives a power cut only once the folder is synced;
  // the content is in place either way, so a folder that cannot be synced is no failure.
  (void)::fsync(dir_.get());
  return {};
}

}  // namespace plugins::fs
