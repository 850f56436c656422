// Streams an http(s) resource to a file. Used for the analysis video of the
// points editor, whose signed address must never show up in a text or a log.
#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth_http/reply_limits.hpp"

namespace pose_frames {

struct DownloadLimits {
  std::chrono::milliseconds connect{std::chrono::seconds(30)};
  // A transfer slower than one byte a second for this long is given up.
  std::chrono::seconds stall{std::chrono::seconds(60)};
  // A larger video is stopped there and deleted.
  std::uint64_t max_bytes = auth_http::kVideoDownloadLimit;
};

// The failure for an address on none of the allowed origins: the same text
// whatever the address, so it tells nothing about any other host.
inline constexpr std::string_view kVideoAddressNotAllowed =
    "the video address is not on the app's back end or its video storage";

// Why a download ended: a transport failure (the client's text, without the
// address) or a status outside 200..299.
struct DownloadFailure {
  long status = 0;  // 0 for a transport failure, -1 when the local file failed
  std::string message;
};

// "404 Not Found"; an unknown code gets "<unknown status code>".
std::string status_line(long status);

// GET `url` (http or https on one of `allowed_origins` only, redirects on its
// own origin) into `target`, created or truncated; an address elsewhere is
// refused before any connection. Past `limits.max_bytes` (or when more is
// announced) the transfer stops; on any failure the file is deleted.
// `on_bytes` gets the bytes so far and the announced length.
std::expected<void, DownloadFailure> download_to_file(
    const std::string& url, const std::vector<std::string>& allowed_origins, const std::filesystem::path& target,
    const DownloadLimits& limits, const std::function<void(std::uint64_t, std::optional<std::uint64_t>)>& on_bytes);

}  // namespace pose_frames
