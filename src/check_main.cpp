// velmora-check: runs the on-device video check on one file and prints its
// result document, so the page's check rules can be fed real host results.
//
//   velmora-check VIDEO [--model M] [--ffmpeg F] [--samples-per-second X]
//                 [--max-frames N] [--input-size S] [--score-threshold T]
//                 [--motion-probes N] [--progress]
//
// The document goes to standard output; progress messages (with --progress)
// and errors to the error output. Exit status 0 on success, 1 on a failed
// check, 2 on a bad command line.
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "video_inference/frame_check.hpp"
#include "video_inference/model_path.hpp"
#include "video_trim/ffmpeg_locator.hpp"

namespace {

int usage(std::string_view problem) {
  std::cerr << "velmora-check: " << problem << "\n"
            << "usage: velmora-check VIDEO [--model M] [--ffmpeg F] [--samples-per-second X] [--max-frames N]\n"
            << "                     [--input-size S] [--score-threshold T] [--motion-probes N] [--progress]\n";
  return 2;
}

template <class T>
bool parse(std::string_view text, T& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> video, model, ffmpeg;
  bool progress = false;
  video_inference::FrameCheckJob job;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value = [&]() -> std::optional<std::string_view> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string_view(argv[++i]);
    };
    bool ok = true;
    if (arg == "--progress") {
      progress = true;
    } else if (arg == "--model" || arg == "--ffmpeg") {
      auto v = value();
      if (!v) return usage(std::string(arg) + " needs a value");
      (arg == "--model" ? model : ffmpeg) = std::string(*v);
    } else if (arg == "--samples-per-second" || arg == "--score-threshold") {
      auto v = value();
      float f = 0;
      ok = v && parse(*v, f);
      if (arg == "--samples-per-second")
        job.samples_per_second = f;
      else
        job.score_threshold = f;
    } else if (arg == "--max-frames" || arg == "--input-size" || arg == "--motion-probes") {
      auto v = value();
      std::uint32_t n = 0;
      ok = v && parse(*v, n);
      if (arg == "--max-frames")
        job.max_frames = n;
      else if (arg == "--input-size")
        job.input_size = n;
      else
        job.motion_probes = n;
    } else if (arg.starts_with("--") || video) {
      return usage("unexpected argument " + std::string(arg));
    } else {
      video = std::string(arg);
    }
    if (!ok) return usage(std::string(arg) + " needs a number");
  }
  if (!video) return usage("no video given");

  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::optional<std::filesystem::path> exe_path, exe_dir;
  if (!ec) exe_path = exe, exe_dir = exe.parent_path();
  job.video_path = *video;
  job.model_path = model ? *model : video_inference::resolve_model_path(exe_dir);
  job.ffmpeg_path = ffmpeg ? *ffmpeg : video_trim::resolve_ffmpeg_path(exe_path, exe_dir);
  if (progress) job.progress = [](const std::string& message) { std::cerr << message << "\n"; };

  auto result = video_inference::run_frame_check(std::move(job));
  if (!result) {
    std::cerr << result.error() << "\n";
    return 1;
  }
  std::cout << video_inference::result_document(*result) << "\n";
  return 0;
}
