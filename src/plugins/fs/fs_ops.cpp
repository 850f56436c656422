#include "plugins/fs/fs_ops.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "shell/posix_io.hpp"
#include "shell/text.hpp"

namespace plugins::fs {
namespace stdfs = std::filesystem;
namespace {

std::string os_error(int err) { return std::strerror(err); }

std::string failed(std::string_view what, const stdfs::path& path, int err) {
  return fmt::format("failed to {} {}: {}", what, path.string(), os_error(err));
}

double ms(const struct timespec& t) {
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec / 1000000);
}

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

}  // namespace

std::expected<UniqueFd, std::string> open_file(const stdfs::path& path, const OpenOptions& o) {
  int flags = O_CLOEXEC;
  bool writes = o.write || o.append;
  flags |= o.read && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
  if (o.append) flags |= O_APPEND;
  if (o.truncate) flags |= O_TRUNC;
  if (o.create_new)
    flags |= O_CREAT | O_EXCL;
  else if (o.create)
    flags |= O_CREAT;
  int fd = ::open(path.c_str(), flags, o.mode.value_or(0600));
  if (fd < 0) return std::unexpected(failed("open file", path, errno));
  return UniqueFd(fd);
}

std::expected<std::size_t, std::string> write_all(int fd, std::span<const std::uint8_t> bytes,
                                                  const stdfs::path& path) {
  if (auto written = shell::write_all(fd, bytes.data(), bytes.size()); !written)
    return std::unexpected(failed("write file", path, written.error()));
  return bytes.size();
}

std::expected<shell::Bytes, std::string> read_file(const stdfs::path& path) {
  OpenOptions reading;
  reading.read = true;
  auto fd = open_file(path, reading);
  if (!fd) return std::unexpected(fd.error());
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(failed("read file", path, errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(failed("read file", path, EISDIR));
  // Read straight into the answer, which grows only if the file grew meanwhile.
  shell::Bytes out(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)) + 1);
  std::size_t filled = 0;
  for (;;) {
    if (filled == out.size()) out.resize(out.size() * 2);
    ssize_t n = ::read(fd->get(), out.data() + filled, out.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(failed("read file", path, errno));
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  out.resize(filled);
  return out;
}

std::expected<std::string, std::string> read_text_file(const stdfs::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  std::string_view raw(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (raw.starts_with("\xEF\xBB\xBF")) raw.remove_prefix(3);  // a byte-order mark is not text
  return shell::valid_utf8(raw);
}

std::expected<void, std::string> write_file(const stdfs::path& path, std::span<const std::uint8_t> bytes,
                                            OpenOptions options) {
  options.write = true;
  if (!options.append) options.truncate = true;
  auto fd = open_file(path, options);
  if (!fd) return std::unexpected(fd.error());
  auto written = write_all(fd->get(), bytes, path);
  if (!written) return std::unexpected(written.error());
  // A delayed write error (a full disk, a network file system) shows up on close.
  if (::close(fd->release()) != 0) return std::unexpected(failed("write file", path, errno));
  return {};
}

std::expected<shell::Json, std::string> stat_path(const stdfs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(failed("stat", path, errno));
  struct stat own {};
  bool link = ::lstat(path.c_str(), &own) == 0 && S_ISLNK(own.st_mode);
  shell::Json birth = nullptr;
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME)) {
    birth = static_cast<double>(sx.stx_btime.tv_sec) * 1000.0 + static_cast<double>(sx.stx_btime.tv_nsec / 1000000);
  }
  return shell::Json{{"isFile", S_ISREG(st.st_mode)},
                     {"isDirectory", S_ISDIR(st.st_mode)},
                     {"isSymlink", link},
                     {"size", static_cast<std::uint64_t>(st.st_size)},
                     {"mtime", ms(st.st_mtim)},
                     {"atime", ms(st.st_atim)},
                     {"birthtime", birth},
                     {"readonly", (st.st_mode & 0222) == 0},
                     {"mode", static_cast<std::uint32_t>(st.st_mode)},
                     {"uid", static_cast<std::uint32_t>(st.st_uid)},
                     {"gid", static_cast<std::uint32_t>(st.st_gid)},
                     {"dev", static_cast<std::uint64_t>(st.st_dev)},
                     {"ino", static_cast<std::uint64_t>(st.st_ino)},
                     {"nlink", static_cast<std::uint64_t>(st.st_nlink)},
                     {"rdev", static_cast<std::uint64_t>(st.st_rdev)},
                     {"blksize", static_cast<std::uint64_t>(st.st_blksize)},
                     {"blocks", static_cast<std::uint64_t>(st.st_blocks)}};
}

std::expected<shell::Json, std::string> read_dir(const stdfs::path& path) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
  if (!dir) return std::unexpected(failed("read directory", path, errno));
  shell::Json entries = shell::Json::array();
  errno = 0;
  while (struct dirent* e = ::readdir(dir.get())) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat own {};
    struct stat target {};
    auto full = path / name;
    bool have_own = ::lstat(full.c_str(), &own) == 0;
    bool link = have_own && S_ISLNK(own.st_mode);
    // A link is reported as what it points to, and as a link.
    bool have_target = link ? ::stat(full.c_str(), &target) == 0 : have_own;
    const struct stat& s = link ? target : own;
    entries.push_back({{"name", shell::valid_utf8(name)},
                       {"isDirectory", have_target && S_ISDIR(s.st_mode)},
                       {"isFile", have_target && S_ISREG(s.st_mode)},
                       {"isSymlink", link}});
  }
  if (errno != 0) return std::unexpected(failed("read directory", path, errno));
  std::sort(entries.begin(), entries.end(),
            [](const shell::Json& a, const shell::Json& b) { return a["name"] < b["name"]; });
  return entries;
}

std::expected<void, std::string> make_dir(const stdfs::path& path, bool recursive, std::optional<mode_t> mode) {
  mode_t m = mode.value_or(0700);
  if (!recursive) {
    if (::mkdir(path.c_str(), m) != 0) return std::unexpected(failed("create directory", path, errno));
    return {};
  }
  // Parents first; ones that exist already are fine, as long as they are folders.
  stdfs::path partial;
  for (const auto& part : path.lexically_normal()) {
    partial /= part;
    if (partial == partial.root_path()) continue;
    if (::mkdir(partial.c_str(), m) == 0) continue;
    int err = errno;
    struct stat st {};
    if (err == EEXIST && ::stat(partial.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return std::unexpected(failed("create directory", path, err == EEXIST ? ENOTDIR : err));
  }
  return {};
}

std::expected<void, std::string> remove_path(const stdfs::path& path, bool recursive) {
  struct stat own {};
  if (::lstat(path.c_str(), &own) != 0) return std::unexpected(failed("remove", path, errno));
  if (!S_ISDIR(own.st_mode)) {
    if (::unlink(path.c_str()) != 0) return std::unexpected(failed("remove", path, errno));
    return {};
  }
  if (!recursive) {
    if (::rmdir(path.c_str()) != 0) return std::unexpected(failed("remove", path, errno));
    return {};
  }
  std::error_code ec;
  stdfs::remove_all(path, ec);  // does not follow links inside the folder
  if (ec) return std::unexpected(failed("remove", path, ec.value()));
  return {};
}

std::expected<void, std::string> rename_path(const stdfs::path& from, const stdfs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0)
    return std::unexpected(fmt::format("failed to rename {} to {}: {}", from.string(), to.string(), os_error(errno)));
  return {};
}

std::expected<void, std::string> copy_path(const stdfs::path& from, const stdfs::path& to) {
  std::error_code ec;
  stdfs::copy_file(from, to, stdfs::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected(fmt::format("failed to copy {} to {}: {}", from.string(), to.string(), ec.message()));
  return {};
}

bool path_exists(const stdfs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace plugins::fs
