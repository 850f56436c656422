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

}  // namespace upload
