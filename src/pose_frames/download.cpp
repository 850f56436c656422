#include "pose_frames/download.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include "shell/unique_fd.hpp"

namespace pose_frames {
namespace {

struct EasyCleanup {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};

struct Sink {
  int fd = -1;
  int write_errno = 0;  // set when a write to the file failed
  std::uint64_t received = 0;
  const std::function<void(std::uint64_t, std::optional<std::uint64_t>)>* on_bytes = nullptr;
  CURL* easy = nullptr;
};

size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t total = size * count;
  long status = 0;
  curl_easy_getinfo(sink->easy, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) return total;  // an error page is not a video: dropped
  size_t written = 0;
  while (written < total) {
    ssize_t n = ::write(sink->fd, data + written, total - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      sink->write_errno = n < 0 ? errno : EIO;
      return 0;  // curl ends the transfer with a write error
    }
    written += static_cast<size_t>(n);
  }
  sink->received += total;
  if (*sink->on_bytes) {
    curl_off_t length = -1;
    curl_easy_getinfo(sink->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    (*sink->on_bytes)(sink->received, length >= 0 ? std::optional<std::uint64_t>(length) : std::nullopt);
  }
  return total;
}

// The client's texts name the host at most; a signed address's query must not
// reach a text even if a future client version quotes it.
std::string without_url(std::string text, const std::string& url) {
  if (url.empty()) return text;
  for (auto at = text.find(url); at != std::string::npos; at = text.find(url, at)) text.replace(at, url.size(), "…");
  return text;
}

}  // namespace

std::string status_line(long status) {
  static constexpr std::pair<long, std::string_view> kReasons[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {200, "OK"}, {201, "Created"},
      {202, "Accepted"}, {203, "Non Authoritative Information"}, {204, "No Content"}, {205, "Reset Content"},
      {206, "Partial Content"}, {207, "Multi-Status"}, {208, "Already Reported"}, {226, "IM Used"},
      {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
      {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
      {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
      {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
      {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
      {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
      {418, "I'm a teapot"}, {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
      {424, "Failed Dependency"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
      {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
      {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"}, {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"},
      {508, "Loop Detected"}, {510, "Not Extended"}, {511, "Network Authentication Required"},
  };
  for (const auto& [code, reason] : kReasons)
    if (code == status) return std::to_string(status) + " " + std::string(reason);
  return std::to_string(status) + " <unknown status code>";
}

std::expected<void, DownloadFailure> download_to_file(
    const std::string& url, const std::filesystem::path& target, const DownloadLimits& limits,
    const std::function<void(std::uint64_t, std::optional<std::uint64_t>)>& on_bytes) {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  std::unique_ptr<CURL, EasyCleanup> easy(ready ? curl_easy_init() : nullptr);
  if (!easy) return std::unexpected(DownloadFailure{0, "the HTTP client could not start"});
  if (url.find('\0') != std::string::npos) return std::unexpected(DownloadFailure{0, "URL using bad/illegal format or missing URL"});

  shell::UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return std::unexpected(DownloadFailure{-1, std::strerror(errno)});

  CURL* h = easy.get();
  char error_buffer[CURL_ERROR_SIZE] = {0};
  Sink sink{fd.get(), 0, 0, &on_bytes, h};
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Only the web: file://, scp:// and the rest would copy local or other files into the served folder.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall.count()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  std::optional<DownloadFailure> failure;
  if (sink.write_errno != 0) failure = DownloadFailure{-1, std::strerror(sink.write_errno)};
  else if (rc != CURLE_OK)
    failure = DownloadFailure{0, without_url(error_buffer[0] ? error_buffer : curl_easy_strerror(rc), url)};
  else if (status < 200 || status > 299) failure = DownloadFailure{status, "HTTP " + status_line(status)};
  else if (fd.close() != 0) failure = DownloadFailure{-1, std::strerror(errno)};
  if (!failure) return {};
  // Nothing half-written stays behind to be taken for the video.
  std::error_code ignored;
  std::filesystem::remove(target, ignored);
  return std::unexpected(std::move(*failure));
}

}  // namespace pose_frames
