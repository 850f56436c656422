#include "video_inference/extraction_child.hpp"

#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "shell/text.hpp"
#include "video_inference/video_probe.hpp"
#include "video_trim/subprocess.hpp"

namespace video_inference {

struct ExtractionChild::State {
  video_trim::Subprocess process;
};

namespace {

// How long a child that delivered every planned frame may take to exit by
// itself before it is stopped (one that keeps writing would never end).
constexpr auto kExitGrace = std::chrono::seconds(2);

bool exited_without_reaping(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
  return info.si_pid == pid;
}

}  // namespace

ExtractionChild::ExtractionChild(std::unique_ptr<State> state) : state_(std::move(state)) {}
ExtractionChild::ExtractionChild(ExtractionChild&&) noexcept = default;
// The release: the process is killed if it still runs, reaped, its pipes closed.
ExtractionChild::~ExtractionChild() = default;

std::expected<ExtractionChild, std::string> ExtractionChild::start(const std::string& program,
                                                                   const std::vector<std::string>& args,
                                                                   const video_trim::SpawnOptions& options) {
  auto process = video_trim::Subprocess::spawn(program, args, options);
  if (!process) return std::unexpected("ffmpeg launch failed: " + process.error().message);
  return ExtractionChild(std::make_unique<State>(State{std::move(*process)}));
}

std::expected<FrameRead, std::string> ExtractionChild::read_frame(std::span<std::uint8_t> buffer) {
  auto placed = state_->process.read_exact(buffer);
  if (!placed) return std::unexpected("ffmpeg frame read failed: " + placed.error());
  return *placed == buffer.size() ? FrameRead::Picture : FrameRead::End;
}

std::string error_tail(std::string_view error_output) {
  // Error output that is not UTF-8 is dropped as a whole.
  if (!shell::is_valid_utf8(error_output)) return {};
  auto lines = split_lines(error_output);
  const std::size_t first = lines.size() > 5 ? lines.size() - 5 : 0;
  std::string out;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i != first) out += '\n';
    out += lines[i];
  }
  return out;
}

std::expected<void, std::string> finish_extraction(ExtractionChild child, std::uint64_t frames_read,
                                                   std::uint64_t frames_planned) {
  auto& process = child.state_->process;
  if (frames_read >= frames_planned) {
    const auto deadline = std::chrono::steady_clock::now() + kExitGrace;
    while (!exited_without_reaping(process.pid()) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!exited_without_reaping(process.pid())) process.kill();
  }
  auto done = process.finish();
  if (!done) return std::unexpected("ffmpeg wait failed: " + done.error());
  if (frames_read == 0 && !done->status.success())
    return std::unexpected("ffmpeg frame extraction failed: " + error_tail(done->stderr_bytes));
  return {};
}

}  // namespace video_inference
