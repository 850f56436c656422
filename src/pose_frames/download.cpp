/*
 * Fetches one address into a local file, passing the body on piece by piece instead of collecting
 * it first. The checks that need no network come first: the address is judged, then the client and
 * the file are made ready, and only then is the request sent. While the transfer runs, the body
 * sink writes to the file and keeps the system error of a failed write for the code after it. That
 * code reduces the client's reply and the saved error to a single DownloadFailure and removes the
 * file if there is one.
 */
#include "pose_frames/download.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include "auth_http/http_client.hpp"
#include "auth_http/origin.hpp"
#include "shell/posix_io.hpp"
#include "shell/unique_fd.hpp"

namespace pose_frames {
namespace {

// The client's texts name the host at most; a signed address's query must not
// reach a text even if a future client version quotes it.
std::string without_url(std::string text, const std::string& url) {
  // An empty string is found at every position, so the loop below would go on inserting marks
  // without end.
  if (url.empty()) return text;
  for (auto at = text.find(url); at != std::string::npos; at = text.find(url, at)) text.replace(at, url.size(), "…");
  return text;
}

}  // namespace

// A plain scan of a short table, needed only when a download has failed. A code not listed keeps
// its number: 306 gives "306 <unknown status code>".
std::string status_line(long status) {
  static constexpr std::pair<long, std::string_view> kReasons[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  for (const auto& [code, reason] : kReasons)
    if (code == status) return std::to_string(status) + " " + std::string(reason);
  return std::to_string(status) + " <unknown status code>";
}

std::expected<void, DownloadFailure> download_to_file(
    const std::string& url, const std::vector<std::string>& allowed_origins, const std::filesystem::path& target,
    const DownloadLimits& limits, const std::function<void(std::uint64_t, std::optional<std::uint64_t>)>& on_bytes) {
  // A std::string can carry a NUL, but code reading it as a C string stops there and would see a
  // shorter address than the one judged below.
  if (url.find('\0') != std::string::npos)
    return std::unexpected(DownloadFailure{0, "URL using bad/illegal format or missing URL"});
  // Judged before a connection is tried: the page cannot use the download to
  // reach, or probe the ports of, this machine or its network.
  if (!auth_http::on_allowed_origin(url, allowed_origins))
    return std::unexpected(DownloadFailure{0, std::string(kVideoAddressNotAllowed)});
  // There is no deadline for the whole request, since a large video may take long on a slow line;
  // the low-speed limit set below ends a transfer that has stalled.
  auth_http::HttpClient client({.connect_timeout = limits.connect, .request_timeout = std::nullopt});
  if (!client.usable()) return std::unexpected(DownloadFailure{0, "the HTTP client could not start"});

  // O_NOFOLLOW makes the open fail if the target itself is a symbolic link, so the truncation
  // cannot hit a file elsewhere. O_CLOEXEC keeps the descriptor out of programs started meanwhile.
  shell::UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return std::unexpected(DownloadFailure{-1, std::strerror(errno)});

  auth_http::HttpRequest request;
  request.url = url;
  request.low_speed = auth_http::LowSpeedLimit{.bytes_per_second = 1, .window = limits.stall};
  request.max_body = limits.max_bytes;
  int write_errno = 0;  // set when a write to the file failed
  std::uint64_t received = 0;
  // Runs during send and captures locals by reference, so the request must not outlive this
  // function. The client learns only that the sink refused, which is why the error number is kept
  // aside.
  request.body_sink = [&](std::string_view piece, std::optional<std::uint64_t> length) {
    if (auto wrote = shell::write_all(fd.get(), piece.data(), piece.size()); !wrote) {
      write_errno = wrote.error();
      return false;  // the client ends the transfer
    }
    // Counted after the write, so progress reports bytes handed to the file, not merely received.
    received += piece.size();
    if (on_bytes) on_bytes(received, length);
    return true;
  };
  // The client speaks only http and https: file://, scp:// and the rest would
  // copy local or other files into the served folder.
  auto reply = client.send(request);
  std::optional<DownloadFailure> failure;
  // The order matters. A failed write also ends the transfer, so it is checked first, or a full
  // disk would read as a network error. The size limit is recognised by comparing texts, which
  // works only while the same max_bytes goes into the request and this comparison. The file is
  // closed last, and only after a good reply, because close can still report a write that failed
  // late.
  if (write_errno != 0)
    failure = DownloadFailure{-1, std::strerror(write_errno)};
  else if (!reply && reply.error() == auth_http::reply_too_large(limits.max_bytes))
    failure = DownloadFailure{0, fmt::format("the video is larger than the {} bytes allowed", limits.max_bytes)};
  else if (!reply)
    failure = DownloadFailure{0, without_url(reply.error(), url)};
  else if (reply->status < 200 || reply->status > 299)
    failure = DownloadFailure{reply->status, "HTTP " + status_line(reply->status)};
  else if (fd.close() != 0)
    failure = DownloadFailure{-1, std::strerror(errno)};
  if (!failure) return {};
  // Nothing half-written stays behind to be taken for the video.
  std::error_code ignored;
  // The descriptor may still be open here, which POSIX allows when a name is removed. An error in
  // removing is dropped so that the caller hears of the first failure.
  std::filesystem::remove(target, ignored);
  return std::unexpected(std::move(*failure));
}

}  // namespace pose_frames
