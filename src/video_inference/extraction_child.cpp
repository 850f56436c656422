/*
 * Moves decoded pictures from a child process to the caller through a queue filled by one reader
 * thread. The reader polls the child's pipes, assembles whole pictures and queues them; the caller
 * takes them one at a time and hands its previous buffer back for reuse. Both sides share one
 * State, whose mutex guards the queue, the flags and the side output and whose condition variable
 * carries the wake-ups. A normal run is start, read_frame until the end, then finish_extraction,
 * which consumes the child; dropping the object earlier stops the reader and kills the process.
 */
#include "video_inference/extraction_child.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "shell/panic.hpp"
#include "shell/text.hpp"
#include "video_inference/video_probe.hpp"
#include "video_trim/subprocess.hpp"

namespace video_inference {

namespace {

// How long a child that delivered every planned frame may take to finish by
// itself before it is stopped (one that keeps writing would never end).
constexpr auto kExitGrace = std::chrono::seconds(2);

}  // namespace

// Kept behind a unique_ptr so its address stays fixed: the reader thread works on a raw pointer to
// it, also after the ExtractionChild has been moved.
struct ExtractionChild::State {
  explicit State(video_trim::Subprocess p, const ExtractionShape& s) : process(std::move(p)), shape(s) {}

  video_trim::Subprocess process;
  ExtractionShape shape;

  std::mutex mutex;
  std::condition_variable_any changed;  // a frame queued or taken, the end, a stop
  std::deque<std::vector<std::uint8_t>> queue;
  std::vector<std::vector<std::uint8_t>> spare;  // taken buffers, reused by the reader
  bool frames_ended = false;                     // standard output ended or its frames are all read
  bool done = false;                             // the reader has finished
  // Set by stop_reader alone; the reader looks at it after a poll returns and while it waits for
  // room in the queue.
  bool stopping = false;
  std::optional<std::string> failure;
  // Never longer than shape.side_output. finish_extraction takes it without the lock, so the
  // reader must be joined first.
  std::string side;
  std::jthread reader;

  // Runs on the reader thread until both outputs end, a read fails or a stop.
  void read_outputs() {
    shell::begin_host_thread("frame-reader");
    int out = process.output_fd(0);
    int side_fd = shape.side_output > 0 ? process.output_fd(1) : -1;
    std::vector<std::uint8_t> current;
    std::size_t filled = 0;
    std::uint64_t queued = 0;
    std::uint8_t discard[16384];
    auto finish_frames = [&] {
      std::lock_guard lock(mutex);
      frames_ended = true;
      changed.notify_all();
    };
    // A descriptor set to -1 is left out of the next poll; the loop ends once both are.
    while (out >= 0 || side_fd >= 0) {
      pollfd fds[2];
      nfds_t n = 0;
      if (out >= 0) fds[n++] = {out, POLLIN, 0};
      if (side_fd >= 0) fds[n++] = {side_fd, POLLIN, 0};
      if (::poll(fds, n, -1) < 0) {
        if (errno == EINTR) continue;
        std::lock_guard lock(mutex);
        failure = std::strerror(errno);
        break;
      }
      {
        std::lock_guard lock(mutex);
        if (stopping) break;
      }
      for (nfds_t i = 0; i < n; ++i) {
        if (fds[i].revents == 0) continue;
        if (fds[i].fd == side_fd) {
          ssize_t got = ::read(side_fd, discard, sizeof discard);
          if (got < 0 && errno == EINTR) continue;
          if (got <= 0) {
            side_fd = -1;  // a failed side read only costs the side output
            continue;
          }
          std::lock_guard lock(mutex);
          // Bytes past the limit are read but not kept, so the child can go on writing. With a
          // limit of 100000 and 95000 stored, a read of 16384 adds 5000.
          const std::size_t room = shape.side_output - std::min(shape.side_output, side.size());
          side.append(reinterpret_cast<const char*>(discard), std::min(room, static_cast<std::size_t>(got)));
          continue;
        }
        if (queued >= shape.frames) {
          // Beyond the planned frames: read and dropped, so the child is never stuck on this pipe.
          ssize_t got = ::read(out, discard, sizeof discard);
          if (got < 0 && errno == EINTR) continue;
          if (got <= 0) out = -1;
          continue;
        }
        // True at the start and after a picture was queued, when the buffer has been reset to size
        // 0; a half-filled picture keeps its buffer and goes on at `filled`.
        if (current.size() != shape.frame_bytes) {
          std::lock_guard lock(mutex);
          if (!spare.empty()) {
            current = std::move(spare.back());
            spare.pop_back();
          }
          current.resize(shape.frame_bytes);
        }
        ssize_t got = ::read(out, current.data() + filled, shape.frame_bytes - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
          // Pictures queued before the failure are still handed out, as read_frame looks at the
          // queue before the failure.
          std::lock_guard lock(mutex);
          failure = std::strerror(errno);
          frames_ended = true;
          changed.notify_all();
          out = -1;
          continue;
        }
        // A picture cut short by the end stays in `current` and is not queued.
        if (got == 0) {
          out = -1;
          finish_frames();
          continue;
        }
        filled += static_cast<std::size_t>(got);
        if (filled < shape.frame_bytes) continue;
        filled = 0;
        std::unique_lock lock(mutex);
        // With four pictures waiting, neither pipe is read until one is taken, so a slow caller
        // holds the child back through its full pipes.
        changed.wait(lock, [&] { return stopping || queue.size() < kFrameQueueDepth; });
        // Leaves only the inner loop; the check after it ends the outer one.
        if (stopping) break;
        queue.push_back(std::move(current));
        current = {};
        // Set with the last planned picture, so the next read_frame can answer End while the child
        // still writes side output or exits.
        if (++queued >= shape.frames) frames_ended = true;
        changed.notify_all();
      }
      std::lock_guard lock(mutex);
      if (stopping) break;
    }
    std::lock_guard lock(mutex);
    frames_ended = true;
    done = true;
    changed.notify_all();
  }

  // The reader never looks at the jthread's own stop token, so a plain join could wait without
  // end. It sleeps either on the condition variable or in poll: the flag and the notify wake the
  // first, the kill the second, so both come before the join.
  void stop_reader() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
      changed.notify_all();
    }
    process.kill();  // its pipes end, a poll in the reader returns
    if (reader.joinable()) reader.join();
  }

  ~State() { stop_reader(); }
};

ExtractionChild::ExtractionChild(std::unique_ptr<State> state) : state_(std::move(state)) {}
ExtractionChild::ExtractionChild(ExtractionChild&&) noexcept = default;
// The release: the reader stopped, the process killed if it still runs, reaped, its pipes closed.
ExtractionChild::~ExtractionChild() = default;

std::expected<ExtractionChild, std::string> ExtractionChild::start(const std::string& program,
                                                                   const std::vector<std::string>& args,
                                                                   const ExtractionShape& shape,
                                                                   video_trim::SpawnOptions options) {
  options.extra_outputs = shape.side_output > 0 ? 1 : 0;
  options.pipe_size = kFramePipeSize;
  auto process = video_trim::Subprocess::spawn(program, args, options);
  if (!process) return std::unexpected("ffmpeg launch failed: " + process.error().message);
  auto state = std::make_unique<State>(std::move(*process), shape);
  state->reader = std::jthread([raw = state.get()] { raw->read_outputs(); });
  return ExtractionChild(std::move(state));
}

std::expected<FrameRead, std::string> ExtractionChild::read_frame(std::vector<std::uint8_t>& frame,
                                                                  std::stop_token stop) {
  auto& s = *state_;
  std::unique_lock lock(s.mutex);
  s.changed.wait(lock, stop, [&] { return !s.queue.empty() || s.frames_ended; });
  // A stop wins over pictures still in the queue.
  if (stop.stop_requested()) return std::unexpected(std::string("video check cancelled"));
  if (!s.queue.empty()) {
    // An empty buffer, as on a first call, is not worth keeping. If the caller passes the same
    // vector each time, at most six buffers exist: four queued, one being filled, one with the
    // caller.
    if (!frame.empty()) s.spare.push_back(std::move(frame));
    frame = std::move(s.queue.front());
    s.queue.pop_front();
    s.changed.notify_all();
    return FrameRead::Picture;
  }
  if (s.failure) return std::unexpected("ffmpeg frame read failed: " + *s.failure);
  return FrameRead::End;
}

std::string error_tail(std::string_view error_output) {
  // Error output that is not UTF-8 is dropped as a whole.
  if (!shell::is_valid_utf8(error_output)) return {};
  auto lines = split_lines(error_output);
  // Seven lines give first = 2, so the third to the seventh stay.
  const std::size_t first = lines.size() > 5 ? lines.size() - 5 : 0;
  std::string out;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i != first) out += '\n';
    out += lines[i];
  }
  return out;
}

std::expected<std::string, std::string> finish_extraction(ExtractionChild child, std::uint64_t frames_read,
                                                          std::uint64_t frames_planned) {
  auto& s = *child.state_;
  {
    std::unique_lock lock(s.mutex);
    if (frames_read >= frames_planned) {
      // `done` says that the reader has left its loop, normally because both pipes ended; the
      // child's exit itself is awaited further down.
      if (!s.changed.wait_for(lock, kExitGrace, [&] { return s.done; })) {
        lock.unlock();
        s.process.kill();
      }
    }
  }
  if (s.reader.joinable()) s.reader.join();
  auto done = s.process.finish();
  if (!done) return std::unexpected("ffmpeg wait failed: " + done.error());
  // One picture is enough to accept a bad exit status: 40 of 120 pictures and exit code 1 still
  // count as a result.
  if (frames_read == 0 && !done->status.success())
    return std::unexpected("ffmpeg frame extraction failed: " + error_tail(done->stderr_bytes));
  return std::move(s.side);
}

}  // namespace video_inference
