// The rules every local path from the page obeys, whatever command or scheme
// takes it: the text is short and free of control characters, and the host's
// own secret files are never reached, under any name. In the shell, the bottom
// floor, so that its asset scheme and every module above judge by the same
// rules. The fuller policy for commands (which files the page may name) is
// local_files/policy.hpp.
#pragma once
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "shell/paths.hpp"
#include "shell/scope.hpp"
#include "shell/unique_fd.hpp"

namespace shell {

// PATH_MAX: no local file has a longer name, and every check stays cheap.
inline constexpr std::size_t kMaxPathBytes = 4096;

inline constexpr std::string_view kControlCharacterText = "invalid path: it holds a NUL or another control character";
inline constexpr std::string_view kTooLongText = "invalid path: longer than 4096 bytes";

// Why a path text from the page is refused before any check or system call
// (the C library stops at a NUL that a check would read past), or nothing.
inline std::optional<std::string> text_refusal(std::string_view path) {
  if (path.size() > kMaxPathBytes) return std::string(kTooLongText);
  for (unsigned char c : path)
    if (c < 0x20 || c == 0x7f) return std::string(kControlCharacterText);
  return std::nullopt;
}

// Links, "." and ".." resolved as far as the path exists.
inline std::filesystem::path resolved(const std::filesystem::path& path) {
  std::error_code ec;
  auto out = std::filesystem::weakly_canonical(path, ec);
  return ec ? path.lexically_normal() : out;
}

// `path` is `folder` or lies below it (both taken as given, compared by components).
inline bool at_or_below(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto p = path.lexically_normal().native();
  auto f = folder.lexically_normal().native();
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  while (f.size() > 1 && f.back() == '/') f.pop_back();
  if (f.empty()) return false;
  if (p == f) return true;
  return p.size() > f.size() && p.starts_with(f) && (f == "/" || p[f.size()] == '/');
}

// The host's own files: the token key, the token file and its hold, the crash
// record, the secret store's salt, the HTTP plugin's cookie jar, and the web
// view's data. The page
// never reads, writes, moves or removes them, nor the folders that hold them.
struct HostSecret {
  BaseDirectory base;
  std::string_view name;
};
inline constexpr HostSecret kHostSecrets[] = {
    {BaseDirectory::AppLocalData, "auth-tokens.key"},
    {BaseDirectory::AppData, "auth-tokens.json"},
    {BaseDirectory::AppData, "auth-tokens.hold"},
    {BaseDirectory::AppLocalData, "vaultkeep-salt.txt"},
    {BaseDirectory::AppData, "http-cookies.txt"},
    {BaseDirectory::AppData, "webview"},
    {BaseDirectory::AppCache, "webview"},
    {BaseDirectory::AppData, "pending-native-crash.json"},
};

// Calls `fn` with each secret under its given and its resolved name.
template <class Fn>
bool any_host_secret(const PathResolver& paths, Fn fn) {
  for (const auto& secret : kHostSecrets) {
    auto base = paths.resolve(secret.base);
    if (!base || base->empty()) continue;
    auto given = *base / secret.name;
    if (fn(given) || fn(resolved(given))) return true;
  }
  return false;
}

// `path` as given or `real`, its resolved form, is a host secret or lies inside one.
inline bool is_host_secret(const std::filesystem::path& path, const std::filesystem::path& real,
                           const PathResolver& paths) {
  return any_host_secret(paths, [&](const std::filesystem::path& secret) {
    return at_or_below(path, secret) || at_or_below(real, secret);
  });
}

// `path` (taken as given and resolved) is a host secret or lies inside one.
inline bool is_host_secret(const std::filesystem::path& path, const PathResolver& paths) {
  return is_host_secret(path, resolved(path), paths);
}

// `path` is a host secret or a folder holding one: moving or removing it would
// carry the secret out of its place.
inline bool holds_host_secret(const std::filesystem::path& path, const PathResolver& paths) {
  auto real = resolved(path);
  return any_host_secret(paths, [&](const std::filesystem::path& secret) {
    return at_or_below(secret, path) || at_or_below(secret, real);
  });
}

// A folder that is the home folder or holds it: a scope entry over it would
// give the page every file of the user (xdg-user-dirs names $HOME for a
// disabled folder).
inline bool is_or_holds_home(const std::filesystem::path& folder, const PathResolver& paths) {
  auto home = paths.home_dir();
  if (!home || home->empty()) return false;
  return at_or_below(*home, folder) || at_or_below(resolved(*home), resolved(folder));
}

// A scope entry that would give the page a whole tree of the user's files: it
// names no folder before its first wildcard ("*/**"), or its folder is or holds
// the home folder ("$DOWNLOAD/**" when Downloads is $HOME). Such an entry
// admits only what the user picked or dropped.
inline bool is_catch_all(std::string_view pattern, const PathResolver& paths) {
  if (names_no_folder(pattern, paths)) return true;
  auto expanded = expand_scope_variables(pattern, paths);
  auto wildcard = expanded.find_first_of("*?");
  if (expanded.empty() || wildcard == std::string::npos) return false;
  auto cut = expanded.rfind('/', wildcard);
  if (cut == std::string::npos) return false;
  return is_or_holds_home(cut == 0 ? std::string("/") : expanded.substr(0, cut), paths);
}

// Opens `real`, a path resolved already, read-only at that very place: no
// component may be a link (one swapped in after the resolution is refused
// with ELOOP), and the open never waits (a FIFO would wait for a writer). The
// file is kept only when it is a regular file, and reads block as usual after.
// The errno otherwise.
inline std::expected<UniqueFd, int> open_resolved(const std::filesystem::path& real) {
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW;
  open_how how{};
  how.flags = kFlags;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  UniqueFd fd(static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, real.c_str(), &how, sizeof how)));
  if (!fd && errno == ENOSYS) {
    // Kernels before 5.6: the same walk by hand, one component at a time.
    if (!real.is_absolute()) return std::unexpected(EINVAL);
    UniqueFd dir(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return std::unexpected(errno);
    std::vector<std::string> parts;
    for (const auto& part : real.relative_path()) parts.push_back(part.native());
    if (parts.empty() || parts.back().empty()) return std::unexpected(EISDIR);
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      if (parts[i] == "..") return std::unexpected(ELOOP);
      UniqueFd next(::openat(dir.get(), parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!next) return std::unexpected(errno == ENOTDIR ? ELOOP : errno);
      dir = std::move(next);
    }
    fd.reset(::openat(dir.get(), parts.back().c_str(), kFlags));
  }
  if (!fd) return std::unexpected(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno);
  if (!S_ISREG(st.st_mode)) return std::unexpected(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

// `path` resolved once, then opened as open_resolved does.
inline std::expected<UniqueFd, int> open_regular(const std::filesystem::path& path) {
  return open_resolved(resolved(path));
}

}  // namespace shell
