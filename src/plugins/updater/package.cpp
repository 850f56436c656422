/*
 * Fetches a URL into memory with an optional size cap and progress callbacks, finds the file an
 * update should replace, and swaps that file for new bytes through a temporary neighbour and a
 * rename. The functions share no state; the caller carries the bytes and the path from one to the
 * next. Signatures are not checked here, and the replacing step looks only at the ELF magic, so
 * the caller has to verify the package before handing it over.
 */
#include "plugins/updater/package.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <system_error>

#include "auth_http/http_client.hpp"
#include "shell/unique_fd.hpp"

namespace plugins::updater {

using shell::UniqueFd;
namespace {

constexpr std::chrono::milliseconds kConnectTimeout{30'000};
constexpr std::chrono::seconds kStall{60};

// Files of these trees belong to a package manager (or a read-only image).
bool managed_by_system(const std::filesystem::path& path) {
  // The closing slash keeps the match to whole directory names: "/usr/local/bin/x" is refused,
  // "/usrdata/x" is not.
  for (std::string_view prefix : {"/usr/", "/bin/", "/sbin/", "/lib/", "/snap/", "/nix/store/", "/app/"})
    if (path.string().starts_with(prefix)) return true;
  return false;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> http_get(const std::string& url, const GetOptions& options) {
  auth_http::HttpClient client({.connect_timeout = kConnectTimeout, .request_timeout = options.timeout});
  if (!client.usable()) return std::unexpected(std::string("the HTTP client could not start"));
  auth_http::HttpRequest request;
  request.url = url;
  for (const auto& [name, value] : options.headers) request.set_header(name, value);
  // No overall limit for a large package, but a server that stops sending ends the transfer.
  request.low_speed = auth_http::LowSpeedLimit{.bytes_per_second = 1, .window = kStall};
  std::vector<std::uint8_t> data;
  bool started = false;
  bool too_large = false;
  request.body_sink = [&](std::string_view piece, std::optional<std::uint64_t> length) {
    if (!started) {
      started = true;
      if (options.on_start) options.on_start(length);
    }
    // Written as a subtraction so that the sum cannot overflow; `data` never grows past the limit,
    // so the difference cannot wrap. With a limit of 100 and 90 bytes stored, a piece of 10 is
    // taken and one of 11 is refused.
    if (options.max_bytes && piece.size() > *options.max_bytes - data.size()) {
      too_large = true;
      return false;
    }
    data.insert(data.end(), piece.begin(), piece.end());
    if (options.on_chunk) options.on_chunk(piece.size());
    return true;
  };
  auto reply = client.send(request);
  // Tested before the reply, because a transfer stopped by the sink may also come back as a failed
  // send, and the size is the real reason.
  if (too_large) return std::unexpected(fmt::format("{} sent more than {} bytes", url, *options.max_bytes));
  if (!reply) return std::unexpected(fmt::format("failed to reach {}: {}", url, reply.error()));
  if (reply->status < 200 || reply->status >= 300)
    return std::unexpected(fmt::format("{} answered with status {}", url, reply->status));
  // An empty body never reaches the sink, so the start is reported here with a length of zero.
  if (!started && options.on_start) options.on_start(std::optional<std::uint64_t>(0));
  return data;
}

std::expected<std::filesystem::path, std::string> install_target() {
  std::error_code ec;
  std::filesystem::path target;
  // Inside an AppImage the running executable lies in the mounted image, so the path of the image
  // file itself has to come from the environment. A relative value is ignored.
  if (const char* appimage = std::getenv("APPIMAGE"); appimage != nullptr && appimage[0] == '/') {
    target = appimage;
  } else {
    target = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(fmt::format("failed to find the running program: {}", ec.message()));
  }
  if (managed_by_system(target))
    return std::unexpected(
        fmt::format("installing updates is not supported for a package-manager install ({}): update it with the "
                    "system's package manager",
                    target.string()));
  return target;
}

std::expected<void, std::string> replace_executable(const std::filesystem::path& target,
                                                    std::span<const std::uint8_t> package) {
  static constexpr std::array<std::uint8_t, 4> kElf = {0x7F, 'E', 'L', 'F'};
  if (package.size() < kElf.size() || !std::equal(kElf.begin(), kElf.end(), package.begin()))
    return std::unexpected(std::string("the update package is not a Linux program"));
  // The new file is written beside the target so the rename stays on one file system.
  std::string temp = target.string() + ".update-XXXXXX";
  // mkstemp writes the chosen name over the X's, so from here on `temp` names the real file.
  UniqueFd fd(::mkstemp(temp.data()));
  if (fd.get() < 0) return std::unexpected(fmt::format("failed to write the update: {}", std::strerror(errno)));
  auto fail = [&](const char* what) {
    // Saved first, since unlink may overwrite errno.
    int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(fmt::format("failed to {} the update: {}", what, std::strerror(err)));
  };
  std::size_t written = 0;
  while (written < package.size()) {
    ssize_t n = ::write(fd.get(), package.data() + written, package.size() - written);
    // A signal before any byte was written only means trying again; a short write moves `written`
    // on and the loop sends the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("write");
    written += static_cast<std::size_t>(n);
  }
  // mkstemp creates the file with mode 0600; without this the installed program could not be
  // started.
  if (::fchmod(fd.get(), 0755) != 0) return fail("write");
  // The data has to reach the disk before the rename, or a crash could leave the target name on an
  // incomplete file.
  if (::fsync(fd.get()) != 0) return fail("write");
  // The descriptor is released from its owner so it is closed once, and closed by hand so that a
  // late write error is still seen.
  if (::close(fd.release()) != 0) return fail("write");
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail("install");
  return {};
}

}  // namespace plugins::updater
