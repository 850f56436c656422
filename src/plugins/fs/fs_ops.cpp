/*
 * Carries out the file operations with POSIX calls and turns each failure into a message naming
 * the action, the path and the system's reason. Whole-file writes and copies share one pattern:
 * find the target, check what is there, fill a replacement, then commit it with the right mode.
 * Appending instead goes straight to the existing file. Functions that take a second, "shown" path
 * work on the first and put the other in their messages. Nothing is kept between calls.
 */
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
#include <vector>

#include "plugins/fs/replace_file.hpp"
#include "shell/path_rules.hpp"
#include "shell/posix_io.hpp"
#include "shell/text.hpp"

namespace plugins::fs {
namespace stdfs = std::filesystem;
namespace {

std::string os_error(int err) { return std::strerror(err); }

std::string failed(std::string_view what, const stdfs::path& path, int err) {
  return fmt::format("failed to {} {}: {}", what, path.string(), os_error(err));
}

// Whole milliseconds since the epoch; the rest is cut off, so 1 s and 2,345,678 ns give 1002.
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
  // Append counts as writing: append alone gives O_WRONLY, and together with read it gives O_RDWR.
  flags |= o.read && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
  if (o.append) flags |= O_APPEND;
  if (o.truncate) flags |= O_TRUNC;
  // create_new wins over create. With O_EXCL the open fails with EEXIST if the name is taken, even
  // by a dangling link.
  if (o.create_new)
    flags |= O_CREAT | O_EXCL;
  else if (o.create)
    flags |= O_CREAT;
  // The mode matters just when the file is created, and the process umask still takes bits away
  // from it.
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

std::expected<UniqueFd, std::string> open_for_reading(const stdfs::path& real, const stdfs::path& shown) {
  auto fd = shell::open_resolved(real);
  if (fd) return std::move(*fd);
  // A folder is reported as a failed read, other errors as a failed open.
  return std::unexpected(failed(fd.error() == EISDIR ? "read file" : "open file", shown, fd.error()));
}

std::expected<shell::Bytes, std::string> read_file(const stdfs::path& real, const stdfs::path& shown) {
  auto fd = open_for_reading(real, shown);
  if (!fd) return std::unexpected(fd.error());
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(failed("read file", shown, errno));
  // Read straight into the answer, which grows only if the file grew meanwhile.
  shell::Bytes out(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)) + 1);
  std::size_t filled = 0;
  for (;;) {
    // A full buffer must grow before the read, because a read of zero bytes returns 0 and would be
    // taken for the end of the file.
    if (filled == out.size()) out.resize(out.size() * 2);
    ssize_t n = ::read(fd->get(), out.data() + filled, out.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(failed("read file", shown, errno));
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  // Cuts off the spare room, so the answer holds exactly the bytes read.
  out.resize(filled);
  return out;
}

std::expected<std::string, std::string> read_text_file(const stdfs::path& real, const stdfs::path& shown) {
  auto bytes = read_file(real, shown);
  if (!bytes) return std::unexpected(bytes.error());
  std::string_view raw(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (raw.starts_with("\xEF\xBB\xBF")) raw.remove_prefix(3);  // a byte-order mark is not text
  return shell::valid_utf8(raw);
}

// Without append the new bytes become the whole content, whether or not truncate is set. The
// create options decide if a missing file may be made, and create_new also refuses an existing
// one.
std::expected<void, std::string> write_file(const stdfs::path& path, std::span<const std::uint8_t> bytes,
                                            OpenOptions options, std::string_view shown) {
  const stdfs::path named = shown.empty() ? path : stdfs::path(shown);
  options.write = true;
  if (options.append) {
    // Added to what is there: nothing of it can be lost by a cut-off write.
    auto fd = open_file(path, options);
    if (!fd) return std::unexpected(fd.error());
    auto written = write_all(fd->get(), bytes, named);
    if (!written) return std::unexpected(written.error());
    // A delayed write error (a full disk, a network file system) shows up on close.
    if (::close(fd->release()) != 0) return std::unexpected(failed("write file", named, errno));
    return {};
  }
  // The whole file: replaced, never emptied in place, so a kill or a full disk
  // leaves the previous content.
  auto target = write_target(path);
  if (!target) return std::unexpected(failed("open file", named, target.error()));
  struct stat st {};
  const bool exists = ::stat(target->c_str(), &st) == 0;
  // ENOENT alone means "not there yet"; another error, such as a parent folder without search
  // permission, leaves the state unknown and ends the write.
  if (!exists && errno != ENOENT) return std::unexpected(failed("open file", named, errno));
  if (exists && options.create_new) return std::unexpected(failed("open file", named, EEXIST));
  if (!exists && !options.create && !options.create_new) return std::unexpected(failed("open file", named, ENOENT));
  if (exists && S_ISDIR(st.st_mode)) return std::unexpected(failed("open file", named, EISDIR));
  // Replacing a device, pipe or socket would put a plain file in its place, so those are refused.
  if (exists && !S_ISREG(st.st_mode)) return std::unexpected(failed("open file", named, EINVAL));
  auto fresh = FileReplacement::begin(*target);
  if (!fresh) return std::unexpected(failed("open file", named, fresh.error()));
  auto written = write_all(fresh->fd(), bytes, named);
  if (!written) return std::unexpected(written.error());
  // An existing file keeps its mode; a new one gets the asked-for mode, as open() would.
  const mode_t mode = exists ? (st.st_mode & 0777) : new_file_mode(options.mode);
  // create_new is passed on as well, since the earlier stat can't speak for a file that appears
  // after it.
  if (auto placed = fresh->commit(mode, options.create_new); !placed)
    return std::unexpected(failed("write file", named, placed.error()));
  return {};
}

// The details are those of the link's target, so isSymlink can be true together with isFile or
// isDirectory. A dangling link fails at the first stat.
std::expected<shell::Json, std::string> stat_path(const stdfs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(failed("stat", path, errno));
  struct stat own {};
  // stat follows links, so lstat is needed to learn whether the path itself is one.
  bool link = ::lstat(path.c_str(), &own) == 0 && S_ISLNK(own.st_mode);
  shell::Json birth = nullptr;
  struct statx sx {};
  // statx can succeed without a creation time, so the mask is checked too; otherwise birthtime
  // stays null.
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
  // readdir gives no fixed order. The sort compares bytes, so "B" comes before "a".
  std::sort(entries.begin(), entries.end(),
            [](const shell::Json& a, const shell::Json& b) { return a["name"] < b["name"]; });
  return entries;
}

std::expected<void, std::string> make_dir(const stdfs::path& path, bool recursive, std::optional<mode_t> mode) {
  mode_t m = mode.value_or(0700);
  // Without recursive, the parent must exist and the folder must not: an existing one fails with
  // EEXIST.
  if (!recursive) {
    if (::mkdir(path.c_str(), m) != 0) return std::unexpected(failed("create directory", path, errno));
    return {};
  }
  // Parents first; ones that exist already are fine, as long as they are folders.
  stdfs::path partial;
  // For "/a/b/c" this tries /a, /a/b and /a/b/c, each with the same mode. Normalizing first
  // resolves ".." by text, so "a/x/../b" makes a and a/b but no x.
  for (const auto& part : path.lexically_normal()) {
    partial /= part;
    // The root can't be created and is skipped.
    if (partial == partial.root_path()) continue;
    if (::mkdir(partial.c_str(), m) == 0) continue;
    int err = errno;
    struct stat st {};
    if (err == EEXIST && ::stat(partial.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    // EEXIST here means that something other than a folder is in the way, which ENOTDIR describes
    // better.
    return std::unexpected(failed("create directory", path, err == EEXIST ? ENOTDIR : err));
  }
  return {};
}

std::expected<void, std::string> remove_path(const stdfs::path& path, bool recursive) {
  struct stat own {};
  // lstat looks at the link itself, so a link to a folder is unlinked below and the folder it
  // points to stays.
  if (::lstat(path.c_str(), &own) != 0) return std::unexpected(failed("remove", path, errno));
  if (!S_ISDIR(own.st_mode)) {
    if (::unlink(path.c_str()) != 0) return std::unexpected(failed("remove", path, errno));
    return {};
  }
  if (!recursive) {
    // rmdir refuses a folder that still has entries.
    if (::rmdir(path.c_str()) != 0) return std::unexpected(failed("remove", path, errno));
    return {};
  }
  std::error_code ec;
  stdfs::remove_all(path, ec);  // does not follow links inside the folder
  if (ec) return std::unexpected(failed("remove", path, ec.value()));
  return {};
}

std::expected<void, std::string> rename_path(const stdfs::path& from, const stdfs::path& to) {
  // rename replaces an existing destination file in one step, and fails with EXDEV between file
  // systems since it never copies.
  if (::rename(from.c_str(), to.c_str()) != 0)
    return std::unexpected(fmt::format("failed to rename {} to {}: {}", from.string(), to.string(), os_error(errno)));
  return {};
}

std::expected<void, std::string> copy_path(const stdfs::path& from, const stdfs::path& to, std::string_view shown_from,
                                           std::string_view shown_to) {
  const std::string named_from = shown_from.empty() ? from.string() : std::string(shown_from);
  const std::string named_to = shown_to.empty() ? to.string() : std::string(shown_to);
  auto refuse = [&](int err) {
    return std::unexpected(fmt::format("failed to copy {} to {}: {}", named_from, named_to, os_error(err)));
  };
  OpenOptions reading;
  reading.read = true;
  auto source = open_file(from, reading);
  if (!source) return std::unexpected(source.error());
  struct stat in {};
  // The checks use the open descriptor, so they describe the very file that is read even if the
  // path changes meanwhile.
  if (::fstat(source->get(), &in) != 0) return refuse(errno);
  if (S_ISDIR(in.st_mode)) return refuse(EISDIR);
  if (!S_ISREG(in.st_mode)) return refuse(EINVAL);
  auto target = write_target(to);
  if (!target) return refuse(target.error());
  struct stat out {};
  // A destination that does not exist passes; an existing one must be a regular file.
  if (::stat(target->c_str(), &out) == 0 && !S_ISREG(out.st_mode))
    return refuse(S_ISDIR(out.st_mode) ? EISDIR : EINVAL);
  // The copy replaces the destination whole, or not at all (a full disk
  // leaves what was there).
  auto fresh = FileReplacement::begin(*target);
  if (!fresh) return refuse(fresh.error());
  bool in_kernel = true;
  std::vector<std::uint8_t> buffer;
  for (;;) {
    ssize_t n = -1;
    if (in_kernel) {
      // Null offsets make the call use and advance both descriptors' own positions. A later switch
      // to the buffer therefore continues where the kernel copy stopped, without repeating or
      // losing bytes. Each round asks for at most 8 MiB and may copy less.
      n = ::copy_file_range(source->get(), nullptr, fresh->fd(), nullptr, 8 << 20, 0);
      if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        in_kernel = false;  // not between these file systems: through a buffer
        continue;
      }
    } else {
      // The 1 MiB buffer is allocated once, and just when the kernel copy is not available.
      if (buffer.empty()) buffer.resize(1 << 20);
      n = ::read(source->get(), buffer.data(), buffer.size());
      if (n > 0) {
        if (auto w = shell::write_all(fresh->fd(), buffer.data(), static_cast<std::size_t>(n)); !w)
          return refuse(w.error());
      }
    }
    // An interrupted call is repeated, and a result of 0 from either way of copying ends the loop.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return refuse(errno);
    if (n == 0) break;
  }
  // The copy takes the source's permission bits, even where it replaces a file that had others.
  if (auto placed = fresh->commit(in.st_mode & 0777); !placed) return refuse(placed.error());
  return {};
}

// Links are followed, so a dangling one counts as missing, and so does a path that can't be
// examined for lack of permission.
bool path_exists(const stdfs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace plugins::fs
