#include "plugins/updater/package.hpp"

#include <curl/curl.h>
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
#include "shell/unique_fd.hpp"

namespace plugins::updater {

using shell::UniqueFd;
namespace {

constexpr long kConnectTimeoutMs = 30'000;
constexpr long kStallSeconds = 60;

struct EasyCleanup {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Sink {
  const GetOptions* options;
  CURL* easy;
  std::vector<std::uint8_t> data;
  bool started = false;
};

std::size_t on_data(char* ptr, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  std::size_t len = size * count;
  if (!sink->started) {
    sink->started = true;
    curl_off_t length = -1;
    curl_easy_getinfo(sink->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    long status = 0;
    curl_easy_getinfo(sink->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status >= 300) return len;  // the error body is not the package; reported below
    if (sink->options->on_start)
      sink->options->on_start(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length))
                                          : std::nullopt);
  }
  sink->data.insert(sink->data.end(), reinterpret_cast<std::uint8_t*>(ptr), reinterpret_cast<std::uint8_t*>(ptr) + len);
  if (sink->options->on_chunk) sink->options->on_chunk(len);
  return len;
}

// Files of these trees belong to a package manager (or a read-only image).
bool managed_by_system(const std::filesystem::path& path) {
  for (std::string_view prefix : {"/usr/", "/bin/", "/sbin/", "/lib/", "/snap/", "/nix/store/", "/app/"})
    if (path.string().starts_with(prefix)) return true;
  return false;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> http_get(const std::string& url, const GetOptions& options) {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  std::unique_ptr<CURL, EasyCleanup> easy(ready ? curl_easy_init() : nullptr);
  if (!easy) return std::unexpected(std::string("the HTTP client could not start"));
  CURL* h = easy.get();
  char error_buffer[CURL_ERROR_SIZE] = {0};
  Sink sink{&options, h, {}};
  std::unique_ptr<curl_slist, ListFree> headers;
  curl_slist* list = nullptr;
  for (const auto& [name, value] : options.headers) {
    std::string line = name + ": " + value;
    if (curl_slist* next = curl_slist_append(list, line.c_str())) list = next;
  }
  headers.reset(list);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  if (options.timeout) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout->count()));
  // No overall limit for a large package, but a server that stops sending ends the transfer.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK)
    return std::unexpected(
        fmt::format("failed to reach {}: {}", url, error_buffer[0] ? error_buffer : curl_easy_strerror(rc)));
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status >= 300) return std::unexpected(fmt::format("{} answered with status {}", url, status));
  if (!sink.started && options.on_start) options.on_start(std::optional<std::uint64_t>(0));
  return std::move(sink.data);
}

std::expected<std::filesystem::path, std::string> install_target() {
  std::error_code ec;
  std::filesystem::path target;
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
  UniqueFd fd(::mkstemp(temp.data()));
  if (fd.get() < 0) return std::unexpected(fmt::format("failed to write the update: {}", std::strerror(errno)));
  auto fail = [&](const char* what) {
    int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(fmt::format("failed to {} the update: {}", what, std::strerror(err)));
  };
  std::size_t written = 0;
  while (written < package.size()) {
    ssize_t n = ::write(fd.get(), package.data() + written, package.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("write");
    written += static_cast<std::size_t>(n);
  }
  if (::fchmod(fd.get(), 0755) != 0) return fail("write");
  if (::fsync(fd.get()) != 0) return fail("write");
  if (::close(fd.release()) != 0) return fail("write");
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail("install");
  return {};
}

}  // namespace plugins::updater
