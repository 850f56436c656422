// The ffmpeg child that decodes the check's video once: the sampled frames as
// raw RGB on its standard output and, when asked, a second raw output (the
// motion probes' pictures) on a pipe of its own. A reader thread drains both
// from the start into a small bounded queue, so ffmpeg decodes the next frames
// while the model runs on this one. Finished with a wait and an exit-code
// check, and released on every road: the reader is stopped, a still-running
// child killed and reaped before its handles are closed.
#pragma once
#include <cstdint>
#include <expected>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "video_trim/subprocess.hpp"

namespace video_inference {

enum class FrameRead { Picture, End };

// How many decoded frames may wait for the model: enough to ride out a slow
// inference, few enough to keep the memory of large frames small.
inline constexpr std::size_t kFrameQueueDepth = 4;
// The capacity asked for the child's pipes.
inline constexpr int kFramePipeSize = 1 << 20;

struct ExtractionShape {
  std::size_t frame_bytes = 0;  // one picture of standard output
  std::uint64_t frames = 0;     // how many pictures are read; further output is dropped
  std::size_t side_output = 0;  // 0: no second output; otherwise its largest length kept
};

class ExtractionChild {
 public:
  // "ffmpeg launch failed: {}" when the program cannot be started. With a side
  // output, the child writes it to the descriptor after those passed in `options`.
  static std::expected<ExtractionChild, std::string> start(const std::string& program,
                                                           const std::vector<std::string>& args,
                                                           const ExtractionShape& shape,
                                                           video_trim::SpawnOptions options = {});
  ExtractionChild(ExtractionChild&&) noexcept;
  ExtractionChild& operator=(ExtractionChild&&) = delete;
  ~ExtractionChild();  // the release

  // The next whole picture, swapped into `frame` (resized to one picture).
  // The end of standard output, also in the middle of a picture, is End; a
  // failed read "ffmpeg frame read failed: {}"; a stop asked through `stop`
  // "video check cancelled".
  std::expected<FrameRead, std::string> read_frame(std::vector<std::uint8_t>& frame, std::stop_token stop = {});

  struct State;

 private:
  explicit ExtractionChild(std::unique_ptr<State> state);
  friend std::expected<std::string, std::string> finish_extraction(ExtractionChild, std::uint64_t, std::uint64_t);
  std::unique_ptr<State> state_;
};

// Waits for the child and judges its end: "ffmpeg wait failed: {}", or
// "ffmpeg frame extraction failed: {}" with the last five error lines when no
// frame was read and the exit code is not 0. A child that delivered every
// planned frame and does not finish by itself soon after is stopped rather
// than waited for forever. The child is released either way. Gives the side
// output as far as it was written.
std::expected<std::string, std::string> finish_extraction(ExtractionChild child, std::uint64_t frames_read,
                                                          std::uint64_t frames_planned);

// The last five lines of the error output, oldest first, joined by line feeds.
std::string error_tail(std::string_view error_output);

}  // namespace video_inference
