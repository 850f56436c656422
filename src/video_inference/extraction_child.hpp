// The ffmpeg child that writes the check's sampled frames as raw RGB to a pipe:
// started with a drain thread on its error output, finished with a wait and an
// exit-code check, and released on every road, a still-running child being
// terminated and reaped before its handles are closed.
#pragma once
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "video_trim/subprocess.hpp"

namespace video_inference {

enum class FrameRead { Picture, End };

class ExtractionChild {
 public:
  // "ffmpeg launch failed: {}" when the program cannot be started.
  static std::expected<ExtractionChild, std::string> start(const std::string& program,
                                                           const std::vector<std::string>& args,
                                                           const video_trim::SpawnOptions& options = {});
  ExtractionChild(ExtractionChild&&) noexcept;
  ExtractionChild& operator=(ExtractionChild&&) = delete;
  ~ExtractionChild();  // the release

  // Fills the whole buffer from the child's standard output. Its end, also in
  // the middle of a picture, is End; other failures "ffmpeg frame read failed: {}".
  std::expected<FrameRead, std::string> read_frame(std::span<std::uint8_t> buffer);

  struct State;

 private:
  explicit ExtractionChild(std::unique_ptr<State> state);
  friend std::expected<void, std::string> finish_extraction(ExtractionChild, std::uint64_t, std::uint64_t);
  std::unique_ptr<State> state_;
};

// Waits for the child and judges its end: "ffmpeg wait failed: {}", or
// "ffmpeg frame extraction failed: {}" with the last five error lines when no
// frame was read and the exit code is not 0. A child that delivered every
// planned frame and does not exit by itself soon after is stopped rather than
// waited for forever. The child is released either way.
std::expected<void, std::string> finish_extraction(ExtractionChild child, std::uint64_t frames_read,
                                                   std::uint64_t frames_planned);

// The last five lines of the error output, oldest first, joined by line feeds.
std::string error_tail(std::string_view error_output);

}  // namespace video_inference
