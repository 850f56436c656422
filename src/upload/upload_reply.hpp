// The back end's answer to an upload-session request, read strictly: a
// duplicated field, a value of the wrong type, a negative or fractional
// integer, or a missing required field makes the whole answer invalid.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/json.hpp"

namespace upload {

struct DirectUploadBlock {
  std::uint64_t index = 0;
  std::string block_id;
  std::uint64_t size = 0;
  bool uploaded = false;
};

struct DirectUploadSession {
  std::string upload_session_id;
  std::string analysis_id;
  bool completed = false;
  std::optional<std::string> upload_url;
  std::optional<std::uint64_t> chunk_size_bytes;
  std::optional<std::uint64_t> file_size;
  std::vector<DirectUploadBlock> blocks;
};

// The failure describes the first fault found (never quoting the input beyond
// a number or a field name).
std::expected<DirectUploadSession, std::string> parse_direct_upload_session(std::string_view text);

// The failure of a 2xx reply to the call that creates the analysis (the
// session's completion, or the direct upload) that does not name it: an HTML
// page, an empty or cut body, a wrong type. Nothing in it reads as a refusal
// of the video, so the queue keeps the video and tries again.
inline constexpr std::string_view kAnalysisNotConfirmed =
    "Upload not confirmed: the back end's reply named no analysis (no analysisId); the video stays queued and "
    "will be sent again";

// `reply` when it is a JSON object with a non-empty string `analysisId`;
// kAnalysisNotConfirmed otherwise.
std::expected<shell::Json, std::string> confirmed_analysis(shell::Json reply);

}  // namespace upload
