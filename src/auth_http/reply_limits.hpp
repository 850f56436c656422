// How much of a reply the host takes, by kind of request, and how long a
// transfer may stall: stated once here so every caller uses the same bounds.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

#include "shell/json.hpp"

namespace auth_http {

// Back-end JSON replies (API calls, token refresh, upload sessions): held whole,
// so no larger than the JSON reader would take of an API reply.
inline constexpr std::uint64_t kApiReplyLimit = shell::json_limits::kApiReply.max_bytes;
// The part of an error reply (a status outside 2xx) that is kept for its
// text; the transfer ends there, whatever the server meant to send.
inline constexpr std::uint64_t kErrorReplyLimit = 64u << 10;
// A video fetched for the points editor: the editor's own size limit.
inline constexpr std::uint64_t kVideoDownloadLimit = 524'288'000;
// The update manifest, and the update package (checked whole before it is written).
inline constexpr std::uint64_t kUpdateManifestLimit = 1u << 20;
inline constexpr std::uint64_t kUpdatePackageLimit = 1u << 30;
// A page request of the HTTP plugin: streamed to the page, never held whole,
// but no single reply grows past this.
inline constexpr std::uint64_t kPageFetchLimit = 1u << 30;

// A transfer that moves less than a byte a second for this long has stalled.
inline constexpr std::chrono::seconds kStallWindow{30};

// "the reply is larger than the {limit} bytes allowed".
std::string reply_too_large(std::uint64_t limit);

}  // namespace auth_http
